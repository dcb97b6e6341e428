// Arabic texts of the screens (language code "ar"): one line per text key.
//
// For translators: change only the texts inside u"..." quotes. Words in braces, such as
// {count}, {size}, {name}, {version} and {time}, are filled in by the program and stay exactly
// as written; each text keeps the ones the English text has.
// Texts marked Plural give one form per plural category of Arabic. The zero, one and two
// forms are whole phrases without the number; the few, many and other forms put the number
// ({count}) before the word (for pickerSelectedCount after a fixed prefix).

#include "l10n/catalogue_table.h"

namespace {

// clang-format off
constexpr CatalogueEntry texts[] = {
    {"appTitle", u"Ferrybox"},
    {"categoryApps", u"التطبيقات"},
    {"categoryFiles", u"الملفات"},
    {"categoryText", u"النصوص"},
    {"commonGoEnable", u"تفعيل"},
    {"dropZoneActive", u"أفلِت لإضافة الملفات · يبقى الرابط كما هو"},
    {"dropZoneIdle", u"أفلِت للمشاركة (يتم تخطي المجلدات)"},
    {"homeActiveBannerSubtitle", Plural{
        .zero = u"لا توجد ملفات · انقر لعرض الرابط",
        .one = u"ملف واحد · انقر لعرض الرابط",
        .two = u"ملفان · انقر لعرض الرابط",
        .few = u"{count} ملفات · انقر لعرض الرابط",
        .many = u"{count} ملفًا · انقر لعرض الرابط",
        .other = u"{count} ملف · انقر لعرض الرابط",
    }},
    {"homeDropEmpty", u"لا توجد ملفات للمشاركة — يُرجى إفلات ملفات (يتم تخطي المجلدات)."},
    {"homeDropHint", u"أو أفلِت الملفات في أي مكان هنا"},
    {"homeHeadline", u"اختر ما تريد مشاركته"},
    {"homePasteHint", u"أو الصق الملفات أو النص المنسوخ باستخدام {name}"},
    {"homeShareInProgress", u"المشاركة جارية"},
    {"homeSubtitle", u"اختر المحتوى للحصول على رابط لإرساله"},
    {"notifyDownloadComplete", u"اكتمل التنزيل"},
    {"notifyDownloadsComplete", Plural{
        .zero = u"لم يكتمل أي تنزيل",
        .one = u"اكتمل تنزيل واحد",
        .two = u"اكتمل تنزيلان",
        .few = u"اكتملت {count} تنزيلات",
        .many = u"اكتمل {count} تنزيلًا",
        .other = u"اكتمل {count} تنزيل",
    }},
    {"notifyMoreFiles", Plural{
        .zero = u"ولا ملفات أخرى",
        .one = u"وملف آخر",
        .two = u"وملفان آخران",
        .few = u"و{count} ملفات أخرى",
        .many = u"و{count} ملفًا آخر",
        .other = u"و{count} ملف آخر",
    }},
    {"permGateContinue", u"متابعة"},
    {"permGateIntro", u"امنح هذه الأذونات للحصول على التجربة الكاملة. يمكنك أيضًا التخطي الآن ومنح كل إذن لاحقًا عندما تحتاج إليه إحدى الميزات."},
    {"permGateTitle", u"الأذونات مطلوبة"},
    {"permGrant", u"منح الإذن"},
    {"permGranted", u"تم منح الإذن"},
    {"permPhotosTitle", u"الصور ومقاطع الفيديو"},
    {"permPhotosWhy", u"اختر صورًا ومقاطع فيديو من معرض الصور لإرسالها."},
    {"pickerAddText", u"إضافة نص"},
    {"pickerNeedPhotoPermission", u"يلزم الوصول إلى الصور"},
    {"pickerNext", u"التالي"},
    {"pickerNoContent", u"لا يوجد محتوى"},
    {"pickerPackagingXapk", u"جارٍ تجميع XAPK..."},
    {"pickerPickFiles", u"اختيار الملفات"},
    {"pickerSearchHint", u"البحث في هذه الفئة"},
    {"pickerSelectedCount", Plural{
        .zero = u"لم يتم تحديد أي عنصر",
        .one = u"تم تحديد عنصر واحد",
        .two = u"تم تحديد عنصرين",
        .few = u"تم تحديد {count} عناصر",
        .many = u"تم تحديد {count} عنصرًا",
        .other = u"تم تحديد {count} عنصر",
    }},
    {"pickerTextFileName", u"نص_{time}"},
    {"pickerTextHint", u"اكتب النص المراد إرساله..."},
    {"pickerTitle", u"تحديد الملفات"},
    {"pickerTotalSize", u"الإجمالي {size}"},
    {"recentTabLabel", u"الأخيرة"},
    {"settingsDeviceName", u"اسم الجهاز"},
    {"settingsDeviceNameHint", u"الاسم الذي يراه الآخرون في قائمة الأجهزة"},
    {"settingsLanguageFollowSystem", u"لغة النظام"},
    {"settingsLanguageSection", u"اللغة"},
    {"settingsNotificationsSection", u"إشعارات التنزيل"},
    {"settingsNotifyDownloads", u"أعلمني عند اكتمال تنزيل ملف"},
    {"settingsSave", u"حفظ"},
    {"settingsSaved", u"تم الحفظ"},
    {"settingsServerAddress", u"عنوان الخادم"},
    {"settingsServerAddressHint", u"IP:المنفذ أو النطاق"},
    {"settingsServerAddressNote", u"على الشبكة المحلية، أدخل عنوان IP:المنفذ للحاسوب (مثل 192.168.1.5:8080)؛ ويفتح المستلم العنوان نفسه في المتصفح ليرى قائمة الأجهزة."},
    {"settingsTitle", u"الإعدادات"},
    {"settingsVersionLine", u"Ferrybox · v{version}"},
    {"shareAllFilesHint", u"اطلب من المستلم فتح هذا الرابط في المتصفح لعرض جميع الملفات وتنزيلها"},
    {"shareCopiedFileLink", u"تم نسخ الرابط العام لـ {name} (يعمل على أي شبكة)"},
    {"shareCopiedLanFileLink", u"تم نسخ رابط الشبكة المحلية لـ {name} (يعمل على الشبكة نفسها)"},
    {"shareCopiedLink", u"تم نسخ الرابط"},
    {"shareDetailTitle", u"تفاصيل المشاركة"},
    {"shareDownloadedTimes", u"تم التنزيل {count} مرة"},
    {"shareFailedBind", u"تعذّر بدء المشاركة: لم يمكن فتح أي منفذ شبكة على هذا الكمبيوتر."},
    {"shareFailedNetwork", u"تعذّر بدء المشاركة: تعذّرت قراءة محوّلات الشبكة في هذا الكمبيوتر."},
    {"shareFailedTunnel", u"تعذّر بدء المشاركة: أحد مكوّنات Ferrybox مفقود. يُرجى إعادة تثبيت Ferrybox."},
    {"shareFilesSummary", Plural{
        .zero = u"لا توجد ملفات · {size}",
        .one = u"ملف واحد · {size}",
        .two = u"ملفان · {size}",
        .few = u"{count} ملفات · {size}",
        .many = u"{count} ملفًا · {size}",
        .other = u"{count} ملف · {size}",
    }},
    {"shareLanOnly", u"الشبكة المحلية فقط - يعمل على شبكة Wi-Fi نفسها"},
    {"shareLinkFailed", u"تعذّر إنشاء رابط عام. تحقّق من اتصالك."},
    {"shareLinkGenerating", u"جارٍ إنشاء الرابط…"},
    {"shareLinkGeneratingLan", u"جارٍ إنشاء رابط عام… في الأثناء يعمل هذا الرابط على الشبكة نفسها."},
    {"shareNoLink", u"لا يتوفر أي رابط: لا يملك هذا الكمبيوتر عنوانًا على الشبكة المحلية، وتعذّر إنشاء رابط عام."},
    {"shareReceiversDownloading", Plural{
        .zero = u"لا أحد يُنزّل الآن",
        .one = u"شخص واحد يُنزّل الآن",
        .two = u"شخصان يُنزّلان الآن",
        .few = u"{count} أشخاص يُنزّلون الآن",
        .many = u"{count} شخصًا يُنزّلون الآن",
        .other = u"{count} شخص يُنزّلون الآن",
    }},
    {"shareStatusSharing", u"قيد المشاركة"},
    {"shareStop", u"إيقاف المشاركة"},
    {"shareTransferSpeed", u"{size}/ث"},
};
// clang-format on
static_assert(isCompleteCatalogue(texts), "every key of text_keys.def, once, in its order");

} // namespace

// Returns the Arabic table defined above to the rest of the program. Because texts sits in an
// unnamed namespace, this accessor is the only route other files have to it. As a namespace-scope
// constexpr array it has static storage, so the table it hands out stays valid for the whole run.
// The static_assert is evaluated at compile time, so a table that isCompleteCatalogue rejects
// stops the build before this line is ever reached. The Plural entries fill all six Arabic
// categories. Under the usual Arabic rule, a count of 2 picks .two, the phrase with no number; 3
// picks .few ({count} before ملفات); 11 picks .many; and 100 picks .other.
CatalogueTable CatalogueTables::ar() { return texts; }
