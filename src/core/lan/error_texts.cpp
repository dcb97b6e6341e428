/*
 * Picks an error-page language from an Accept-Language value and hands out that language's six
 * texts. A table of eight entries, built on first use, pairs each language code with its texts.
 * languageFor splits the header into tags and weights, keeps the first tag of the highest weight,
 * cuts it at the first dash and checks it against the table. texts looks a code up in the same
 * table. Both fall back to English, the table's first entry, so texts accepts languageFor's result
 * or any other code.
 */
#include "lan/error_texts.h"

#include <QList>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace ErrorTexts {

namespace {

// One table row: the language code as a C string, compared by content against the byte arrays the
// callers pass.
struct Entry
{
    const char *language;
    Texts texts;
};

// The function-local static builds the strings once, on the first call, with thread-safe
// initialization under C++ rules; English must stay first because texts falls back to front().
const std::array<Entry, 8> &table()
{
    static const std::array<Entry, 8> entries{{
        {"en",
         {u"Share not found"_s, u"The code may be mistyped, or the share has ended. Please check it and try again."_s,
          u"Content not found"_s, u"The link may be incomplete, or the file is no longer shared."_s,
          u"The archive is not available"_s,
          u"A file of this share has changed since sharing started. Download the files one by one, or ask the sender to share them again."_s}},
        {"zh",
         {u"找不到这个分享"_s, u"这个码可能输错了, 或分享已结束。请核对后重试。"_s, u"找不到内容"_s,
          u"链接可能不完整或文件已不在分享中。"_s, u"无法打包下载"_s,
          u"分享开始后, 其中有文件被修改过。请逐个下载文件, 或请发送方重新分享。"_s}},
        {"es",
         {u"No se encontró lo compartido"_s,
          u"Puede que el código esté mal escrito o que ya no se esté compartiendo. Compruébalo e inténtalo de nuevo."_s,
          u"No se encontró el contenido"_s,
          u"Puede que el enlace esté incompleto o que el archivo ya no se comparta."_s,
          u"El archivo ZIP no está disponible"_s,
          u"Un archivo de lo compartido cambió después de empezar a compartir. Descarga los archivos uno por uno o pide al remitente que los comparta de nuevo."_s}},
        {"pt",
         {u"Compartilhamento não encontrado"_s,
          u"O código pode ter sido digitado errado, ou o compartilhamento terminou. Confira e tente novamente."_s,
          u"Conteúdo não encontrado"_s,
          u"O link pode estar incompleto, ou o arquivo não está mais sendo compartilhado."_s,
          u"O arquivo ZIP não está disponível"_s,
          u"Um arquivo deste compartilhamento mudou depois que o compartilhamento começou. Baixe os arquivos um por um ou peça ao remetente para compartilhá-los de novo."_s}},
        {"fr",
         {u"Partage introuvable"_s,
          u"Le code est peut-être mal saisi, ou le partage est terminé. Vérifiez-le et réessayez."_s,
          u"Contenu introuvable"_s, u"Le lien est peut-être incomplet, ou le fichier n’est plus partagé."_s,
          u"L’archive n’est pas disponible"_s,
          u"Un fichier de ce partage a changé depuis le début du partage. Téléchargez les fichiers un par un, ou demandez à l’expéditeur de les partager à nouveau."_s}},
        {"ar",
         {u"لم يتم العثور على المشاركة"_s,
          u"ربما كُتب الرمز بشكل خاطئ، أو انتهت المشاركة. يُرجى التحقق منه والمحاولة مرة أخرى."_s,
          u"لم يتم العثور على المحتوى"_s, u"ربما يكون الرابط غير مكتمل، أو لم يعد الملف ضمن المشاركة."_s,
          u"الأرشيف غير متاح"_s,
          u"تغيّر أحد ملفات هذه المشاركة بعد بدء المشاركة. نزّل الملفات واحدًا تلو الآخر، أو اطلب من المُرسِل مشاركتها من جديد."_s}},
        {"hi",
         {u"शेयर नहीं मिला"_s, u"हो सकता है कोड गलत लिखा गया हो, या शेयर करना बंद हो गया हो। कृपया जाँचें और फिर से कोशिश करें।"_s,
          u"सामग्री नहीं मिली"_s, u"हो सकता है लिंक अधूरा हो, या फ़ाइल अब शेयर नहीं की जा रही हो।"_s, u"आर्काइव उपलब्ध नहीं है"_s,
          u"शेयर शुरू होने के बाद इसकी एक फ़ाइल बदल गई है। फ़ाइलें एक-एक करके डाउनलोड करें, या भेजने वाले से उन्हें फिर से शेयर करने को कहें।"_s}},
        {"id",
         {u"Berbagi tidak ditemukan"_s,
          u"Kode mungkin salah ketik, atau berbagi sudah berakhir. Periksa lalu coba lagi."_s,
          u"Konten tidak ditemukan"_s, u"Tautan mungkin tidak lengkap, atau file sudah tidak dibagikan lagi."_s,
          u"Arsip tidak tersedia"_s,
          u"Salah satu file dalam berbagi ini berubah setelah berbagi dimulai. Unduh file satu per satu, atau minta pengirim membagikannya lagi."_s}},
    }};
    return entries;
}

// The weight of one Accept-Language element ("fr;q=0.8"); 1 when absent, -1 when unreadable.
double weightOf(const QList<QByteArray> &params)
{
    // params[0] is the tag itself, so the search starts at 1 and only the first q parameter
    // counts: "fr;q=0.8" gives 0.8, "fr;q=x" or "fr;q=2" gives -1, and a bare "q=" fails the size
    // check, so that element keeps weight 1.
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray p = params[i].trimmed();
        if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
            bool ok = false;
            const double q = p.mid(2).toDouble(&ok);
            return ok && q >= 0 && q <= 1 ? q : -1;
        }
    }
    return 1;
}

} // namespace

QByteArray languageFor(QByteArrayView acceptLanguage)
{
    QByteArray best;
    // Starting at 0 means elements of weight 0 or -1 are never chosen; if no element is usable,
    // best stays empty and the result is "en".
    double bestWeight = 0;
    // Each element is a tag with an optional weight; the first of the highest weight wins.
    for (const QByteArray &element : acceptLanguage.toByteArray().split(',')) {
        const QList<QByteArray> params = element.split(';');
        const QByteArray tag = params.front().trimmed().toLower();
        const double weight = weightOf(params);
        // The strict comparison keeps the earlier tag on ties, so "fr;q=0.8, es;q=0.8" gives fr;
        // empty elements from doubled or trailing commas are skipped.
        if (tag.isEmpty() || weight <= bestWeight)
            continue;
        best = tag;
        bestWeight = weight;
    }
    // Only the primary subtag is kept, so "pt-BR" becomes pt and "zh-Hant-TW" becomes zh.
    const qsizetype dash = best.indexOf('-');
    if (dash >= 0)
        best.truncate(dash);
    // Only the single best tag is checked, so "de, fr;q=0.5" picks de, which has no entry, and the
    // result is "en" rather than fr.
    for (const Entry &e : table()) {
        if (best == e.language)
            return best;
    }
    return QByteArrayLiteral("en");
}

// The match is exact and case-sensitive; every code languageFor returns has an entry, while
// anything else, such as "EN" or "pt-BR", gets English.
const Texts &texts(QByteArrayView language)
{
    for (const Entry &e : table()) {
        if (language == e.language)
            return e.texts;
    }
    return table().front().texts;
}

} // namespace ErrorTexts
