// Hindi texts of the screens (language code "hi"): one line per text key.
//
// For translators: change only the texts inside u"..." quotes. Words in braces, such as
// {count}, {size}, {name}, {version} and {time}, are filled in by the program and stay exactly
// as written; each text keeps the ones the English text has.
// Texts marked Plural give the one form (0 and 1, by the Hindi plural rule) and the other form.
// Word order: shareDownloadedTimes begins with the count, shareCopiedFileLink and
// shareCopiedLanFileLink with the name.

#include "l10n/catalogue_table.h"

namespace {

// clang-format off
constexpr CatalogueEntry texts[] = {
    {"appTitle", u"Ferrybox"},
    {"categoryApps", u"ऐप्स"},
    {"categoryFiles", u"फ़ाइलें"},
    {"categoryText", u"टेक्स्ट"},
    {"commonGoEnable", u"चालू करें"},
    {"dropZoneActive", u"फ़ाइलें जोड़ने के लिए छोड़ें · लिंक वही रहेगा"},
    {"dropZoneIdle", u"साझा करने के लिए छोड़ें (फ़ोल्डर शामिल नहीं होंगे)"},
    {"homeActiveBannerSubtitle", Plural{
        .one = u"{count} फ़ाइल · लिंक देखने के लिए क्लिक करें",
        .other = u"{count} फ़ाइलें · लिंक देखने के लिए क्लिक करें",
    }},
    {"homeDropEmpty", u"साझा करने के लिए कोई फ़ाइल नहीं — कृपया फ़ाइलें ड्रॉप करें (फ़ोल्डर शामिल नहीं किए जाते)।"},
    {"homeDropHint", u"या फ़ाइलें यहाँ कहीं भी ड्रॉप करें"},
    {"homeHeadline", u"चुनें कि क्या साझा करना है"},
    {"homePasteHint", u"या कॉपी की गई फ़ाइलें या टेक्स्ट {name} से पेस्ट करें"},
    {"homeShareInProgress", u"साझा किया जा रहा है"},
    {"homeSubtitle", u"सामग्री चुनें और भेजने के लिए लिंक पाएँ"},
    {"notifyDownloadComplete", u"डाउनलोड पूरा हुआ"},
    {"notifyDownloadsComplete", Plural{
        .one = u"{count} डाउनलोड पूरा हुआ",
        .other = u"{count} डाउनलोड पूरे हुए",
    }},
    {"notifyMoreFiles", Plural{
        .one = u"और {count} फ़ाइल",
        .other = u"और {count} फ़ाइलें",
    }},
    {"permGateContinue", u"जारी रखें"},
    {"permGateIntro", u"पूरे अनुभव के लिए ये अनुमतियाँ दें। आप इन्हें अभी छोड़कर बाद में भी दे सकते हैं, जब किसी सुविधा को इनकी ज़रूरत हो।"},
    {"permGateTitle", u"अनुमतियाँ आवश्यक हैं"},
    {"permGrant", u"अनुमति दें"},
    {"permGranted", u"अनुमति दी गई"},
    {"permPhotosTitle", u"फ़ोटो और वीडियो"},
    {"permPhotosWhy", u"भेजने के लिए अपनी गैलरी से फ़ोटो और वीडियो चुनें।"},
    {"pickerAddText", u"टेक्स्ट जोड़ें"},
    {"pickerNeedPhotoPermission", u"फ़ोटो की अनुमति आवश्यक है"},
    {"pickerNext", u"आगे"},
    {"pickerNoContent", u"कोई सामग्री नहीं"},
    {"pickerPackagingXapk", u"XAPK पैक किया जा रहा है..."},
    {"pickerPickFiles", u"फ़ाइलें चुनें"},
    {"pickerSearchHint", u"इस श्रेणी में खोजें"},
    {"pickerSelectedCount", Plural{
        .one = u"{count} आइटम चुना गया",
        .other = u"{count} आइटम चुने गए",
    }},
    {"pickerTextFileName", u"टेक्स्ट_{time}"},
    {"pickerTextHint", u"भेजने के लिए टेक्स्ट लिखें..."},
    {"pickerTitle", u"फ़ाइलें चुनें"},
    {"pickerTotalSize", u"कुल {size}"},
    {"publicActionRetry", u"फिर से कोशिश करें"},
    {"publicActionSetUp", u"सेट अप करें →"},
    {"publicActionSettings", u"सर्वर सेटिंग्स →"},
    {"publicCertificate", u"सर्वर का प्रमाणपत्र भरोसेमंद नहीं है, इसलिए सार्वजनिक लिंक नहीं बना।"},
    {"publicDraining", u"सर्वर रखरखाव के लिए बंद हो रहा है। एक मिनट बाद फिर कोशिश करें।"},
    {"publicFull", u"सर्वर अभी भरा हुआ है। बाद में फिर कोशिश करें।"},
    {"publicNoAnswer", u"{name} पर सर्वर ने जवाब नहीं दिया।"},
    {"publicNoServer", u"सार्वजनिक लिंक के लिए Ferrybox सर्वर चाहिए।"},
    {"publicNotFound", u"{name} नाम का कोई सर्वर नहीं मिला।"},
    {"publicNotRelay", u"{name} Ferrybox सर्वर नहीं है।"},
    {"publicRefused", u"{name} पर सर्वर ने कनेक्शन अस्वीकार कर दिया।"},
    {"publicUnverified", u"सार्वजनिक लिंक बन गया, लेकिन बाहर से नहीं खुलता ({name})।"},
    {"publicVerified", u"जाँच हो गई: सार्वजनिक लिंक बाहर से खुलता है।"},
    {"publicVersionNew", u"सर्वर को Ferrybox का नया संस्करण चाहिए। यह ऐप अपडेट करें।"},
    {"publicVersionOld", u"सर्वर Ferrybox का पुराना संस्करण चलाता है, जिसे यह ऐप इस्तेमाल नहीं कर सकता।"},
    {"recentTabLabel", u"हाल के"},
    {"settingsCheck", u"जाँचें"},
    {"settingsCheckReachable", u"पहुँच योग्य · आने-जाने का समय {time}"},
    {"settingsCheckVersion", u"Ferrybox सर्वर, प्रोटोकॉल संस्करण {version}"},
    {"settingsChecking", u"जाँच हो रही है…"},
    {"settingsDeviceName", u"डिवाइस का नाम"},
    {"settingsDeviceNameHint", u"वह नाम जो दूसरों को डिवाइस सूची में दिखता है"},
    {"settingsLanguageFollowSystem", u"सिस्टम के अनुसार"},
    {"settingsLanguageSection", u"भाषा"},
    {"settingsNotificationsSection", u"डाउनलोड सूचनाएँ"},
    {"settingsNotifyDownloads", u"कोई फ़ाइल डाउनलोड होने पर मुझे सूचित करें"},
    {"settingsSave", u"सहेजें"},
    {"settingsSaved", u"सहेजा गया"},
    {"settingsServerAddress", u"सर्वर का पता"},
    {"settingsServerAddressHint", u"IP:पोर्ट या डोमेन"},
    {"settingsServerAddressNote", u"लोकल नेटवर्क पर कंप्यूटर का IP:पोर्ट डालें (जैसे 192.168.1.5:8080); पाने वाला डिवाइस सूची देखने के लिए ब्राउज़र में यही पता खोलता है।"},
    {"settingsServerInvalid", u"यह सर्वर का नाम या IP पता नहीं है।"},
    {"settingsServerIpv6", u"IPv6 पते को वर्गाकार कोष्ठक में लिखें, जैसे [fd00::1]:8080।"},
    {"settingsServerPath", u"सिर्फ़ सर्वर का नाम और पोर्ट डालें, पाथ के बिना।"},
    {"settingsServerPort", u"पोर्ट 1 से 65535 तक की संख्या होनी चाहिए।"},
    {"settingsServerScheme", u"http:// या https:// न लिखें; सिर्फ़ नाम और पोर्ट डालें।"},
    {"settingsServerSpaces", u"सर्वर के पते में स्पेस नहीं हो सकते।"},
    {"settingsServerTooLong", u"सर्वर का पता बहुत लंबा है।"},
    {"settingsTitle", u"सेटिंग्स"},
    {"settingsVersionLine", u"Ferrybox · v{version}"},
    {"shareAllFilesHint", u"पाने वाले से कहें कि सभी फ़ाइलें देखने और डाउनलोड करने के लिए यह लिंक ब्राउज़र में खोलें"},
    {"shareCopiedFileLink", u"{name} का सार्वजनिक लिंक कॉपी किया गया (किसी भी नेटवर्क पर काम करता है)"},
    {"shareCopiedLanFileLink", u"{name} का लोकल नेटवर्क लिंक कॉपी किया गया (उसी नेटवर्क पर काम करता है)"},
    {"shareCopiedLink", u"लिंक कॉपी किया गया"},
    {"shareDetailTitle", u"साझा करने का विवरण"},
    {"shareDownloadedTimes", u"{count} बार डाउनलोड किया गया"},
    {"shareFailedBind", u"शेयर करना शुरू नहीं हो सका: इस कंप्यूटर पर कोई नेटवर्क पोर्ट नहीं खुल सका।"},
    {"shareFailedNetwork", u"शेयर करना शुरू नहीं हो सका: इस कंप्यूटर के नेटवर्क एडैप्टर पढ़े नहीं जा सके।"},
    {"shareFailedTunnel", u"शेयर करना शुरू नहीं हो सका: Ferrybox का एक हिस्सा गायब है। कृपया Ferrybox फिर से इंस्टॉल करें।"},
    {"shareFilesSummary", Plural{
        .one = u"{count} फ़ाइल · {size}",
        .other = u"{count} फ़ाइलें · {size}",
    }},
    {"shareFirewallAllow", u"अनुमति दें"},
    {"shareFirewallCopy", u"कमांड कॉपी करें"},
    {"shareFirewallLinux", u"फ़ायरवॉल दूसरे डिवाइस को रोक सकता है। यह कमांड पोर्ट खोलता है:"},
    {"shareFirewallWindows", u"Windows फ़ायरवॉल दूसरे डिवाइस को रोक सकता है।"},
    {"shareLanAddresses", u"इस कंप्यूटर के दूसरे पते"},
    {"shareLanOnly", u"केवल लोकल नेटवर्क - उसी Wi-Fi पर काम करता है"},
    {"shareLinkFailed", u"सार्वजनिक लिंक नहीं बन सका। अपना कनेक्शन जाँचें।"},
    {"shareLinkGenerating", u"लिंक बनाया जा रहा है…"},
    {"shareLinkGeneratingLan", u"सार्वजनिक लिंक बन रहा है… तब तक यह लिंक उसी नेटवर्क पर काम करता है।"},
    {"shareNoLink", u"कोई लिंक उपलब्ध नहीं: इस कंप्यूटर का कोई लोकल नेटवर्क पता नहीं है और सार्वजनिक लिंक नहीं बन सका।"},
    {"shareReceiversDownloading", Plural{
        .one = u"{count} व्यक्ति डाउनलोड कर रहा है",
        .other = u"{count} लोग डाउनलोड कर रहे हैं",
    }},
    {"shareStatusSharing", u"साझा किया जा रहा है"},
    {"shareStop", u"साझा करना बंद करें"},
    {"shareTransferSpeed", u"{size}/सेकंड"},
};
// clang-format on
static_assert(isCompleteCatalogue(texts), "every key of text_keys.def, once, in its order");

} // namespace

// Returns the Hindi table defined above. The unnamed namespace keeps texts private, so this is the
// only way to reach it. Its static storage keeps the returned table valid for the whole run. The
// static_assert evaluates isCompleteCatalogue at compile time, so a table it rejects breaks the
// build before this accessor can return it. Hindi puts 0 and 1 in the one category.
// notifyMoreFiles with a count of 0 or 1 reads "और {count} फ़ाइल", and with 4 it reads "और 4
// फ़ाइलें". Because the count and name come first in Hindi word order, shareDownloadedTimes with 5
// reads "5 बार डाउनलोड किया गया", and shareCopiedFileLink opens with the filled-in {name}.
CatalogueTable CatalogueTables::hi() { return texts; }
