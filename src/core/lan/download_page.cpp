/*
 * Produces the HTML that receivers see in a browser, as UTF-8 bytes: the file list of a share and
 * a small error page. buildDownloadPage joins several parts in order. A head built once holds the
 * styles, the script with every page text per language, the logo heading and an open count
 * paragraph. Then come up to 100 inline rows, an optional JSON block with the remaining rows, the
 * bulk buttons, and a tail built once with the footer and the body script. Each name passes
 * through appendEscaped before it enters markup. In the browser, applyI18n replaces the English
 * fallbacks with the visitor's language, and the body script draws the deferred rows in slices.
 */
#include "lan/download_page.h"

#include "core/build_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLatin1StringView>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstring>

namespace DownloadPage {

namespace {

// Escaping works on UTF-8 bytes: every character it replaces is ASCII and no byte of a
// multi-byte sequence is below 0x80, so no sequence can be split or mistaken.
const char *escapeFor(char c)
{
    // Returns the entity for each of the six characters both escapers replace, or nullptr to keep
    // the byte. htmlEscape repeats the same six in its own table, so a change here belongs there
    // too.
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    case '/': return "&#47;";
    default: return nullptr;
    }
}

// Appends utf8 to out with those six characters replaced and leaves whatever out already holds.
// Unchanged bytes are copied in runs, not one by one: for "a<b" it appends "a", then "&lt;", then
// the last run "b".
void appendEscaped(QByteArray &out, const QByteArray &utf8)
{
    const char *const data = utf8.constData();
    const qsizetype n = utf8.size();
    qsizetype plain = 0; // start of the run not yet copied
    for (qsizetype i = 0; i < n; ++i) {
        if (const char *rep = escapeFor(data[i])) {
            // Flushes the pending run before the entity so the output keeps the input order. When
            // two special characters are adjacent the run is empty and nothing is copied.
            out.append(data + plain, i - plain);
            out.append(rep);
            plain = i + 1;
        }
    }
    // The trailing run. For input without special characters this single call copies everything,
    // and for empty input it copies zero bytes.
    out.append(data + plain, n - plain);
}

// Inline SVG markup for Android package files. Inline rows embed it directly. deferredRows
// compares icon pointers with this array to send null instead, and buildDownloadPage puts one copy
// in a template that the script clones. Both the comparison and the template depend on this being
// the one object returned for those extensions.
const char kAndroidIcon[] =
    R"~(<svg width="22" height="22" viewBox="0 0 24 24" style="vertical-align:middle" aria-hidden="true">)~"
    R"~(<g fill="#3DDC84" stroke="#3DDC84" stroke-width="1.2" stroke-linecap="round">)~"
    R"~(<line x1="7.6" y1="2.6" x2="9.2" y2="5" fill="none"/><line x1="16.4" y1="2.6" x2="14.8" y2="5" fill="none"/>)~"
    R"~(<path d="M5.6 10.4a6.4 5.6 0 0 1 12.8 0z"/>)~"
    R"~(<rect x="5.6" y="11.4" width="12.8" height="7.4" rx="1.4"/>)~"
    R"~(<rect x="2.4" y="11.4" width="2" height="6" rx="1"/><rect x="19.6" y="11.4" width="2" height="6" rx="1"/>)~"
    R"~(<rect x="8.2" y="18" width="2.2" height="4" rx="1.1"/><rect x="13.6" y="18" width="2.2" height="4" rx="1.1"/>)~"
    R"~(</g><circle cx="9.4" cy="8" r="0.9" fill="#fff"/><circle cx="14.6" cy="8" r="0.9" fill="#fff"/></svg>)~";

struct IconRow
{
    const char *extensions; // space-separated, with a space at both ends
    // UTF-8 text appended to the page without escaping: either an emoji sequence or the markup of
    // kAndroidIcon.
    const char *icon;
};

// First matching row wins; anything else gets the plain document icon.
const IconRow kIcons[] = {
    {" apk xapk apks aab ", kAndroidIcon},
    {" mp4 mov avi mkv webm flv m4v wmv ", "\U0001F3AC"},
    {" jpg jpeg png gif webp heic bmp svg tiff ", "\U0001F5BC\uFE0F"},
    {" mp3 wav flac aac ogg m4a wma ", "\U0001F3B5"},
    {" zip rar 7z tar gz bz2 xz ", "\U0001F5DC\uFE0F"},
    {" pdf ", "\U0001F4D5"},
    {" doc docx ", "\U0001F4D8"},
    {" xls xlsx csv ", "\U0001F4D7"},
    {" ppt pptx ", "\U0001F4D9"},
    {" txt md log json xml yml yaml ", "\U0001F4C3"},
    {" exe msi dmg pkg deb rpm ", "\u2699\uFE0F"},
    {" iso img ", "\U0001F4BF"},
};
// Returned when there is no extension, when the extension is longer than kLongestExtension or
// holds non-ASCII or control characters, and when no row lists it.
const char kDefaultIcon[] = "\U0001F4C4";
// The longest extension listed in kIcons has four letters, and needle is sized from this value. A
// five-letter extension added to a row would never match unless this value grows.
constexpr qsizetype kLongestExtension = 4;

// Picks the icon from the text after the last dot. For "Report.PDF" the dot is at 6, len is 3,
// needle becomes " pdf " and the pdf row matches. For "backup.tar.gz" only "gz" is looked at.
// "notes." has len 0 and ".profile" has len 7, so both get the default icon.
const char *iconUtf8(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype len = dot < 0 ? 0 : name.size() - dot - 1;
    if (len == 0 || len > kLongestExtension)
        return kDefaultIcon;
    // " ext " in lower case, so a whole word of a row matches and "xapk" never matches "apk".
    char needle[kLongestExtension + 3] = {' '};
    // needle[0] is the leading space from the initialiser, whose other bytes are zero; the loop
    // fills positions 1 to len.
    for (qsizetype i = 0; i < len; ++i) {
        const char16_t c = name.at(dot + 1 + i).unicode();
        if (c <= ' ' || c >= 0x80)
            return kDefaultIcon; // every known extension is printable ASCII; this also keeps the needle intact
        // Only ASCII A to Z are folded to lower case, which is enough because every row is
        // lower-case ASCII.
        needle[i + 1] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    // The closing space at len + 1 and the terminator at len + 2 fit in the seven bytes even when
    // len is 4.
    needle[len + 1] = ' ';
    needle[len + 2] = '\0';
    // Rows are searched in array order, and strstr finds the needle anywhere in a row's list, so
    // the first row that lists the extension supplies the icon.
    for (const IconRow &row : kIcons) {
        if (std::strstr(row.extensions, needle))
            return row.icon;
    }
    return kDefaultIcon;
}

// The logo on its 120x120 canvas; the arc runs clockwise from the top of the ring to its left side.
const char kLogoShapes[] =
    R"~(<rect width="120" height="120" rx="28" fill="#0EA5E9"/>)~"
    R"~(<circle cx="60" cy="60" r="30" fill="none" stroke="#fff" stroke-width="6" opacity="0.35"/>)~"
    R"~(<path d="M60 30A30 30 0 1 1 30 60" fill="none" stroke="#fff" stroke-width="6" stroke-linecap="round"/>)~"
    R"~(<g fill="none" stroke="#fff" stroke-width="7" stroke-linecap="round" stroke-linejoin="round">)~"
    R"~(<path d="M60 44V72"/><path d="M49 61L60 73L71 61"/></g>)~";

// Wraps the 120-unit drawing in an svg element that is size pixels wide and high, and the viewBox
// scales the drawing to fit: size 26 gives width="26" height="26" for the heading. The xmlns
// attribute lets the same markup stand alone as the favicon image.
QByteArray logoSvg(int size)
{
    const QByteArray px = QByteArray::number(size);
    return QByteArrayLiteral(R"~(<svg xmlns="http://www.w3.org/2000/svg" width=")~") + px
        + QByteArrayLiteral(R"~(" height=")~") + px + QByteArrayLiteral(R"~(" viewBox="0 0 120 120">)~")
        + QByteArray(kLogoShapes) + QByteArrayLiteral("</svg>");
}

// Built on the first call and kept in a function-local static, whose initialisation C++ runs only
// once even with concurrent callers. pageHead, buildErrorPage and shellFavicon all append this
// same link, which holds the 120-pixel logo as a base64 data URI.
const QByteArray &faviconLink()
{
    static const QByteArray link = QByteArrayLiteral(R"~(<link rel="icon" href="data:image/svg+xml;base64,)~")
        + logoSvg(120).toBase64() + QByteArrayLiteral(R"~(">)~");
    return link;
}

const char kViewport[] = R"~(<meta name="viewport" content="width=device-width, initial-scale=1">)~";

// The look both pages share: the card, the heading with the logo, the footer.
const char kShellStyle[] = R"~(*{box-sizing:border-box}
body{margin:0;padding:28px 14px;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,"Noto Sans","PingFang SC","Microsoft YaHei","Noto Sans CJK SC","Noto Sans Devanagari","Noto Sans Arabic",sans-serif,"Apple Color Emoji","Segoe UI Emoji","Noto Color Emoji";font-size:15px;background:#f4f6f8;color:#1f2937}
.wrap{max-width:1080px;margin:0 auto;background:#fff;border:1px solid #e5e7eb;border-radius:14px;box-shadow:0 6px 24px rgba(15,23,42,.07);padding:26px 28px 20px}
h1{display:flex;align-items:center;justify-content:center;gap:10px;margin:4px 0 6px;font-size:26px;font-weight:700}
h1 svg{flex:none;border-radius:7px}
.foot{margin-top:22px;padding-top:14px;border-top:1px solid #eef0f3;text-align:center;color:#9ca3af;font-size:12px}
@media (max-width:768px){
body{padding:0}
.wrap{margin:0;border:0;border-radius:0;box-shadow:none;padding:18px 8px 14px}
}
)~";

// Styles only the file-list page. With table-layout fixed the three columns take 58, 14 and 28
// percent of the width. At 768 pixels or narrower they become 44, 20 and 36 percent, the buttons
// shrink and may wrap, and names wrap instead of being cut off with an ellipsis.
const char kStyle[] = R"~(.cnt{text-align:center;color:#6b7280;margin:0 0 18px}
table{width:100%;border-collapse:collapse;table-layout:fixed}
th,td{padding:12px 10px;border-bottom:1px solid #eef0f3;vertical-align:middle}
th{font-size:13px;font-weight:600;color:#6b7280;background:#f9fafb}
th:nth-child(1),td:nth-child(1){width:58%;text-align:start}
th:nth-child(2),td:nth-child(2){width:14%;text-align:end}
th:nth-child(3),td:nth-child(3){width:28%;text-align:center}
tbody tr:hover{background:#f8fafc}
.fc{display:flex;align-items:center;gap:8px;min-width:0}
.fi{flex:none;font-size:20px;line-height:1}
.nm{flex:1;min-width:0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;unicode-bidi:plaintext}
[dir=rtl] .nm{text-align:right}
.sz{color:#6b7280;font-size:13px;white-space:nowrap}
.ops{display:flex;justify-content:center;gap:8px}
.ops button{border:0;border-radius:8px;padding:7px 14px;font-size:14px;color:#fff;cursor:pointer;white-space:nowrap;font-family:inherit}
.cp{background:#16a34a}.cp:hover{background:#15803d}
.dlbtn{background:#2563eb}.dlbtn:hover{background:#1d4ed8}
.allrow{text-align:center;margin:18px 0 4px}
.actall{border:0;background:none;color:#2563eb;font-size:15px;font-weight:600;padding:8px 14px;border-radius:8px;cursor:pointer;font-family:inherit}
.actall:hover{background:#eff6ff}
.dlall{border:0;background:#2563eb;color:#fff;font-size:15px;font-weight:600;padding:9px 18px;margin:0 6px 8px;border-radius:8px;cursor:pointer;font-family:inherit}
.dlall:hover{background:#1d4ed8}
.promo{text-align:center;margin-top:10px;font-size:13px}
.promo a{color:#0ea5e9;text-decoration:none}.promo a:hover{text-decoration:underline}
@media (max-width:768px){
th,td{padding:8px 5px;font-size:14px}
th:nth-child(1),td:nth-child(1){width:44%}
th:nth-child(2),td:nth-child(2){width:20%;min-width:54px}
th:nth-child(3),td:nth-child(3){width:36%;min-width:120px}
.ops{gap:4px;flex-wrap:wrap}
.ops button{padding:6px 8px;font-size:12px;border-radius:6px}
.nm{white-space:normal;overflow:visible;overflow-wrap:anywhere}
}
)~";

// Names never pass through this script as HTML: it reads them from attributes and
// writes only textContent, so a hostile name stays text.
const char kHeadScript[] = R"~(<script>
var I18N={
en:{brand:"Ferrybox",title:"Ferrybox",fileCount:{one:"{n} file",other:"{n} files"},thName:"File",thSize:"Size",thAction:"Action",copy:"Copy",download:"Download",copyAll:"📋 Copy all links",downloadAll:"📦 Download all (ZIP)",downloadAllLabel:"Download all files as one ZIP archive",copied:"✓ Copied",copiedN:{one:"✓ Copied {n} link",other:"✓ Copied {n} links"},foot:"Ferrybox · secure direct transfer · files are not stored on the server",promo:"Want to send files like this? Meet Ferrybox →",promptTitle:"Enter access code",promptSub:"Enter the access code from the sender to view the files",promptErr:"Wrong code, please try again",promptBtn:"Enter",promptVerifying:"Verifying…"},
zh:{brand:"Ferrybox",title:"Ferrybox",fileCount:{other:"共 {n} 个文件"},thName:"文件名",thSize:"大小",thAction:"操作",copy:"复制",download:"下载",copyAll:"📋 复制全部下载链接",downloadAll:"📦 全部下载 (ZIP)",downloadAllLabel:"将全部文件打包成一个 ZIP 压缩包下载",copied:"✓ 已复制",copiedN:{other:"✓ 已复制 {n} 条链接"},foot:"Ferrybox · 安全直传 · 服务器不存文件",promo:"也想这样传文件? 认识一下 Ferrybox →",promptTitle:"输入提取码",promptSub:"请输入发送方提供的提取码查看文件",promptErr:"提取码不对, 请重试",promptBtn:"进 入",promptVerifying:"验证中…"},
es:{brand:"Ferrybox",title:"Ferrybox",fileCount:{one:"{n} archivo",other:"{n} archivos"},thName:"Archivo",thSize:"Tamaño",thAction:"Acción",copy:"Copiar",download:"Descargar",copyAll:"📋 Copiar todos los enlaces",downloadAll:"📦 Descargar todo (ZIP)",downloadAllLabel:"Descargar todos los archivos en un solo archivo ZIP",copied:"✓ Copiado",copiedN:{one:"✓ {n} enlace copiado",other:"✓ {n} enlaces copiados"},foot:"Ferrybox · transferencia directa y segura · los archivos no se guardan en el servidor",promo:"¿Quieres enviar archivos así? Conoce Ferrybox →",promptTitle:"Introduce el código de acceso",promptSub:"Introduce el código de acceso que te dio el remitente para ver los archivos",promptErr:"Código incorrecto, inténtalo de nuevo",promptBtn:"Entrar",promptVerifying:"Verificando…"},
pt:{brand:"Ferrybox",title:"Ferrybox",fileCount:{one:"{n} arquivo",other:"{n} arquivos"},thName:"Arquivo",thSize:"Tamanho",thAction:"Ação",copy:"Copiar",download:"Baixar",copyAll:"📋 Copiar todos os links",downloadAll:"📦 Baixar tudo (ZIP)",downloadAllLabel:"Baixar todos os arquivos em um único arquivo ZIP",copied:"✓ Copiado",copiedN:{one:"✓ {n} link copiado",other:"✓ {n} links copiados"},foot:"Ferrybox · transferência direta e segura · os arquivos não ficam guardados no servidor",promo:"Quer enviar arquivos assim? Conheça o Ferrybox →",promptTitle:"Digite o código de acesso",promptSub:"Digite o código de acesso enviado pelo remetente para ver os arquivos",promptErr:"Código incorreto, tente novamente",promptBtn:"Entrar",promptVerifying:"Verificando…"},
fr:{brand:"Ferrybox",title:"Ferrybox",fileCount:{one:"{n} fichier",other:"{n} fichiers"},thName:"Fichier",thSize:"Taille",thAction:"Action",copy:"Copier",download:"Télécharger",copyAll:"📋 Copier tous les liens",downloadAll:"📦 Tout télécharger (ZIP)",downloadAllLabel:"Télécharger tous les fichiers dans une seule archive ZIP",copied:"✓ Copié",copiedN:{one:"✓ {n} lien copié",other:"✓ {n} liens copiés"},foot:"Ferrybox · transfert direct sécurisé · les fichiers ne sont pas stockés sur le serveur",promo:"Envie d’envoyer des fichiers comme ça ? Découvrez Ferrybox →",promptTitle:"Saisissez le code d’accès",promptSub:"Saisissez le code d’accès donné par l’expéditeur pour voir les fichiers",promptErr:"Code incorrect, veuillez réessayer",promptBtn:"Entrer",promptVerifying:"Vérification…"},
ar:{brand:"Ferrybox",title:"Ferrybox",fileCount:{zero:"لا توجد ملفات",one:"ملف واحد",two:"ملفان",few:"{n} ملفات",many:"{n} ملفًا",other:"{n} ملف"},thName:"الملف",thSize:"الحجم",thAction:"الإجراء",copy:"نسخ",download:"تنزيل",copyAll:"📋 نسخ كل الروابط",downloadAll:"📦 تنزيل الكل (ZIP)",downloadAllLabel:"تنزيل كل الملفات في أرشيف ZIP واحد",copied:"✓ تم النسخ",copiedN:{zero:"✓ لم يُنسخ أي رابط",one:"✓ تم نسخ رابط واحد",two:"✓ تم نسخ رابطين",few:"✓ تم نسخ {n} روابط",many:"✓ تم نسخ {n} رابطًا",other:"✓ تم نسخ {n} رابط"},foot:"Ferrybox · نقل مباشر وآمن · لا تُخزَّن الملفات على الخادم",promo:"هل تريد إرسال الملفات بهذه الطريقة؟ تعرّف على Ferrybox ←",promptTitle:"أدخل رمز الوصول",promptSub:"أدخل رمز الوصول الذي أرسله إليك المُرسِل لعرض الملفات",promptErr:"الرمز غير صحيح، يُرجى المحاولة مرة أخرى",promptBtn:"دخول",promptVerifying:"جارٍ التحقق…"},
hi:{brand:"Ferrybox",title:"Ferrybox",fileCount:{one:"{n} फ़ाइल",other:"{n} फ़ाइलें"},thName:"फ़ाइल",thSize:"आकार",thAction:"कार्रवाई",copy:"कॉपी",download:"डाउनलोड",copyAll:"📋 सभी लिंक कॉपी करें",downloadAll:"📦 सभी डाउनलोड करें (ZIP)",downloadAllLabel:"सभी फ़ाइलें एक ZIP आर्काइव में डाउनलोड करें",copied:"✓ कॉपी हो गया",copiedN:{one:"✓ {n} लिंक कॉपी हुआ",other:"✓ {n} लिंक कॉपी हो गए"},foot:"Ferrybox · सुरक्षित सीधा ट्रांसफ़र · फ़ाइलें सर्वर पर सेव नहीं होतीं",promo:"क्या आप भी ऐसे फ़ाइलें भेजना चाहते हैं? Ferrybox आज़माएँ →",promptTitle:"एक्सेस कोड डालें",promptSub:"फ़ाइलें देखने के लिए भेजने वाले से मिला एक्सेस कोड डालें",promptErr:"कोड गलत है, कृपया फिर से कोशिश करें",promptBtn:"खोलें",promptVerifying:"जाँच हो रही है…"},
id:{brand:"Ferrybox",title:"Ferrybox",fileCount:{other:"{n} file"},thName:"File",thSize:"Ukuran",thAction:"Aksi",copy:"Salin",download:"Unduh",copyAll:"📋 Salin semua tautan",downloadAll:"📦 Unduh semua (ZIP)",downloadAllLabel:"Unduh semua file dalam satu arsip ZIP",copied:"✓ Tersalin",copiedN:{other:"✓ {n} tautan tersalin"},foot:"Ferrybox · transfer langsung yang aman · file tidak disimpan di server",promo:"Ingin mengirim file seperti ini? Kenalan dengan Ferrybox →",promptTitle:"Masukkan kode akses",promptSub:"Masukkan kode akses dari pengirim untuk melihat file",promptErr:"Kode salah, silakan coba lagi",promptBtn:"Masuk",promptVerifying:"Memverifikasi…"}
};
var L=(navigator.language||"en").toLowerCase().split("-")[0];
if(!Object.prototype.hasOwnProperty.call(I18N,L))L="en";
document.documentElement.lang=L;
if(L==="ar")document.documentElement.dir="rtl";
var T=I18N[L];
// Counted texts hold their CLDR plural forms; the browser knows each language's rules.
function fmt(v,n){
if(typeof v!=="string"){
var c="other";
try{c=new Intl.PluralRules(L).select(Number(n));}catch(e){}
v=v[c]||v.other;
}
return v.replace("{n}",n);
}
function applyI18n(){
document.querySelectorAll("[data-i18n]").forEach(function(e){
var v=T[e.getAttribute("data-i18n")];
if(!v)return;
var n=e.getAttribute("data-n");
e.textContent=n!==null?fmt(v,n):(typeof v==="string"?v:v.other);
});
document.querySelectorAll("[data-i18n-aria]").forEach(function(e){
var v=T[e.getAttribute("data-i18n-aria")];
if(v)e.setAttribute("aria-label",v);
});
if(T.title)document.title=T.title;
}
</script>)~";

// Placed in the tail, after the table, so the elements it translates and fills already exist. It
// relies on T, fmt and applyI18n from kHeadScript, which pageHead puts earlier in the page. The
// onclick attributes of the row and bulk buttons call cpl, dl, cpAll and dlAll, which are defined
// here. When the page holds the JSON block with id more, the script appends those rows in slices
// of 300, 600, 1200 and so on, each scheduled with setTimeout after the one before. cpAll also
// adds links for items not drawn yet.
const char kBodyScript[] = R"~(<script>
applyI18n();
function copyText(t){
if(navigator.clipboard&&navigator.clipboard.writeText)return navigator.clipboard.writeText(t);
// Plain http on a LAN address is no secure context, so the async clipboard is missing there.
return new Promise(function(ok,fail){
var a=document.createElement("textarea");
a.value=t;a.setAttribute("readonly","");
a.style.position="fixed";a.style.left="-9999px";a.style.top="0";
document.body.appendChild(a);
a.select();a.setSelectionRange(0,t.length);
var r=false;
try{r=document.execCommand("copy");}catch(e){}
document.body.removeChild(a);
if(r)ok();else fail(new Error("copy failed"));
});
}
function furl(id,name,q){return "f/"+id+"/"+encodeURIComponent(name)+(q?"?"+q:"");}
function absUrl(b){return new URL(furl(b.getAttribute("data-id"),b.getAttribute("data-name"),b.getAttribute("data-q")),location.href).href;}
function dl(b){
var a=document.createElement("a");
a.href=furl(b.getAttribute("data-id"),b.getAttribute("data-name"),b.getAttribute("data-q"));
a.download=b.getAttribute("data-name");
document.body.appendChild(a);a.click();a.remove();
}
// One ZIP of every item, named by the server; the browser's own download takes over.
function dlAll(){
var a=document.createElement("a");
a.href="all.zip";a.download="";
document.body.appendChild(a);a.click();a.remove();
}
function flash(b,text,back,ms){
// A second press while the notice shows must not make the notice the text to restore.
if(b._old===undefined)b._old=back===null?b.textContent:back;
clearTimeout(b._timer);
b.textContent=text;
b._timer=setTimeout(function(){b.textContent=b._old;b._old=undefined;},ms);
}
function cpl(b){
copyText(absUrl(b)).then(function(){flash(b,T.copied,null,1500);},function(){});
}
function cpAll(b){
var urls=Array.prototype.map.call(document.querySelectorAll(".dlbtn"),absUrl);
// Rows not drawn yet are still in the list.
for(var i=MORE.next;i<MORE.items.length;i++){var m=MORE.items[i];urls.push(new URL(furl(m[0],m[1],""),location.href).href);}
copyText(urls.join("\n")).then(function(){flash(b,fmt(T.copiedN,urls.length),T.copyAll,1800);},function(){});
}
// A big share arrives as data after its first rows and is drawn in slices, so the first rows
// show at once and the page stays responsive.
var MORE={items:[],next:0};
(function(){
var d=document.getElementById("more");
if(!d)return;
MORE.items=JSON.parse(d.textContent);
var tb=document.querySelector("tbody"),apk=document.getElementById("apk");
function btn(cls,key,m,fn){
var b=document.createElement("button");
b.className=cls;b.setAttribute("data-i18n",key);b.setAttribute("data-id",m[0]);b.setAttribute("data-name",m[1]);b.setAttribute("data-q","");
b.textContent=T[key];b.onclick=function(){fn(b);};
return b;
}
function row(m){
var tr=document.createElement("tr"),td=document.createElement("td"),fc=document.createElement("div"),fi=document.createElement("span"),nm=document.createElement("span");
fc.className="fc";fi.className="fi";nm.className="nm";
if(m[3]===null)fi.appendChild(apk.content.cloneNode(true));else fi.textContent=m[3];
nm.title=m[1];nm.textContent=m[1];
fc.appendChild(fi);fc.appendChild(nm);td.appendChild(fc);tr.appendChild(td);
var sz=document.createElement("td");sz.className="sz";sz.textContent=m[2];tr.appendChild(sz);
var ops=document.createElement("td"),o=document.createElement("div");o.className="ops";
o.appendChild(btn("cp","copy",m,cpl));o.appendChild(btn("dlbtn","download",m,dl));
ops.appendChild(o);tr.appendChild(ops);
return tr;
}
// Each slice lays the whole table out again, so slices grow: few of them, the first one small.
var step=300;
function slice(){
var f=document.createDocumentFragment(),end=Math.min(MORE.items.length,MORE.next+step);
for(;MORE.next<end;MORE.next++)f.appendChild(row(MORE.items[MORE.next]));
tb.appendChild(f);
step*=2;
if(MORE.next<MORE.items.length)setTimeout(slice,0);
}
slice();
})();
</script>)~";

// Built once and shared by every download page. It ends inside an open attribute, data-n=", so the
// caller must first append the item count and then close the attribute, as buildDownloadPage does.
// The lang="en" written here is replaced by the head script with the visitor's language.
const QByteArray &pageHead()
{
    static const QByteArray head =
        QByteArrayLiteral(R"~(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">)~") + QByteArray(kViewport)
        + faviconLink() + QByteArrayLiteral("<title>Ferrybox</title><style>") + QByteArray(kShellStyle)
        + QByteArray(kStyle) + QByteArrayLiteral("</style>") + QByteArray(kHeadScript)
        + QByteArrayLiteral(R"~(</head><body><div class="wrap"><h1>)~") + logoSvg(26)
        + QByteArrayLiteral(
            R"~(<span data-i18n="brand">Ferrybox</span></h1><p class="cnt" data-i18n="fileCount" data-n=")~");
    return head;
}

// Built once on first use. The website URL from build_config is escaped for the href attribute.
// The English footer and promo texts stay as fallbacks that applyI18n overwrites through their
// data-i18n keys. The body script sits inside the wrap div, after the table it works on.
const QByteArray &pageTail()
{
    static const QByteArray tail = []() -> QByteArray {
        QByteArray url;
        appendEscaped(url, QByteArrayLiteral(FERRYBOX_WEBSITE_URL));
        return QByteArrayLiteral(
                   R"~(<div class="foot" data-i18n="foot">Ferrybox · secure direct transfer · files are not stored on the server</div>)~")
            + QByteArrayLiteral(R"~(<div class="promo"><a href=")~") + url
            + QByteArrayLiteral(
                   R"~(" target="_blank" rel="noopener" data-i18n="promo">Want to send files like this? Meet Ferrybox →</a></div>)~")
            + QByteArray(kBodyScript) + QByteArrayLiteral("</div></body></html>");
    }();
    return tail;
}

// The leading </p> closes the count paragraph that pageHead opens. The header cells carry
// data-i18n keys so applyI18n can translate them.
constexpr char kTableHead[] =
    R"~(</p><table><thead><tr><th data-i18n="thName">File</th><th data-i18n="thSize">Size</th>)~"
    R"~(<th data-i18n="thAction">Action</th></tr></thead><tbody>)~";
constexpr char kCopyAll[] =
    R"~(<button class="actall" data-i18n="copyAll" onclick="cpAll(this)">📋 Copy all links</button>)~";
// The aria-label gives the button an accessible name, and data-i18n-aria lets applyI18n replace
// that name with the translated label.
constexpr char kDownloadAll[] =
    R"~(<button class="dlall" data-i18n="downloadAll" data-i18n-aria="downloadAllLabel" aria-label="Download all files as one ZIP archive" onclick="dlAll()">📦 Download all (ZIP)</button>)~";
// About the fixed bytes of one row with an emoji icon, for reserving; the name comes on top.
constexpr qsizetype kRowBytes = 400;

// Writes one inline row. The name is escaped once and used four times: as the title and the text
// of the name span, and as data-name on both buttons. The browser decodes the entities when the
// script reads data-name, so furl builds the link from the original name. The icon is appended as
// is because it comes from the fixed tables above. The button labels stay in English until
// applyI18n runs.
void appendRow(QByteArray &out, const SharedFile &item)
{
    QByteArray name;
    appendEscaped(name, item.name.toUtf8());
    const QByteArray id = QByteArray::number(item.id);

    out.append(R"~(<tr><td><div class="fc"><span class="fi">)~").append(iconUtf8(item.name));
    out.append(R"~(</span><span class="nm" title=")~").append(name).append(R"~(">)~").append(name);
    // toLatin1 keeps the size text intact because shareHumanSize yields only ASCII digits, a minus
    // sign, a dot and the unit letters.
    out.append(R"~(</span></div></td><td class="sz">)~").append(shareHumanSize(item.size).toLatin1());
    out.append(R"~(</td><td><div class="ops"><button class="cp" data-i18n="copy" data-id=")~").append(id);
    out.append(R"~(" data-name=")~").append(name);
    out.append(R"~(" data-q="" onclick="cpl(this)">Copy</button><button class="dlbtn" data-i18n="download" data-id=")~")
        .append(id);
    out.append(R"~(" data-name=")~").append(name);
    out.append(R"~(" data-q="" onclick="dl(this)">Download</button></div></td></tr>)~");
}

} // namespace

// Exposes the shared shell pieces outside this file: shellStyle returns a copy of the shared CSS,
// shellLogo returns the logo at any pixel size, and shellFavicon returns the cached favicon link.
QByteArray shellStyle() { return QByteArray(kShellStyle); }

QByteArray shellLogo(int size) { return logoSvg(size); }

QByteArray shellFavicon() { return faviconLink(); }

// QString counterpart of appendEscaped with the same six entities. It first scans for a character
// that needs an entity and returns the input as it came if there is none. Otherwise it copies the
// clean prefix in one piece and the rest character by character: "a/b" becomes "a&#47;b".
QString htmlEscape(const QString &text)
{
    static constexpr QLatin1StringView reps[] = {QLatin1StringView("&amp;"), QLatin1StringView("&lt;"),
                                                 QLatin1StringView("&gt;"),  QLatin1StringView("&quot;"),
                                                 QLatin1StringView("&#39;"), QLatin1StringView("&#47;")};
    auto indexOf = [](QChar c) -> int {
        switch (c.unicode()) {
        case '&': return 0;
        case '<': return 1;
        case '>': return 2;
        case '"': return 3;
        case '\'': return 4;
        case '/': return 5;
        default: return -1;
        }
    };

    qsizetype first = 0;
    while (first < text.size() && indexOf(text.at(first)) < 0)
        ++first;
    if (first == text.size())
        return text;

    QString out;
    // Leaves room for the text plus a quarter more for entities; a longer result still grows the
    // string.
    out.reserve(text.size() + text.size() / 4 + 8);
    out.append(QStringView(text).first(first));
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const int r = indexOf(c);
        if (r < 0)
            out.append(c);
        else
            out.append(reps[r]);
    }
    return out;
}

// Divides by 1024 at most three times, so GB is the largest unit. Bytes print with no decimals and
// larger units with one, with no space before the unit: 512 gives "512B", 1536 gives "1.5KB", and
// 5 TiB stays "5120.0GB". A negative input skips the loop and prints as bytes.
QString shareHumanSize(qint64 bytes)
{
    static constexpr std::array<QLatin1StringView, 4> units{QLatin1StringView("B"), QLatin1StringView("KB"),
                                                            QLatin1StringView("MB"), QLatin1StringView("GB")};
    double v = double(bytes);
    int i = 0;
    while (v >= 1024 && i < 3) {
        v /= 1024;
        ++i;
    }
    return QString::number(v, 'f', i == 0 ? 0 : 1) + units[i];
}

// Makes the same icon choice as the inline rows, as a QString. For Android packages the result is
// the SVG markup, not a character.
QString _iconFor(const QString &name) { return QString::fromUtf8(iconUtf8(name)); }

namespace {

// Rows written into the page itself; the rest follow as data the script draws.
constexpr qsizetype kInlineRows = 100;

// [id, name, size text, icon], with null for the icon drawn from the page's template.
QByteArray deferredRows(const SharedFileList &items)
{
    QJsonArray rows;
    // Starts at kInlineRows, past the rows appendRow has already written. buildDownloadPage calls
    // this only when more items remain.
    for (qsizetype i = kInlineRows; i < items.size(); ++i) {
        const SharedFile &item = items.at(i);
        const char *icon = iconUtf8(item.name);
        // A pointer comparison: only the kAndroidIcon array itself yields null, so the script
        // clones the page's template instead of carrying the SVG in every such row.
        rows.append(
            QJsonArray{item.id, item.name, shareHumanSize(item.size),
                       icon == kAndroidIcon ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromUtf8(icon))});
    }
    // Compact form, without the line breaks and indentation of the default output.
    QByteArray json = QJsonDocument(rows).toJson(QJsonDocument::Compact);
    // Inside a script element no "</script" or "<!--" may appear; '<' only occurs in strings.
    json.replace('<', "\\u003c");
    return json;
}

} // namespace

// Assembles the page in document order. The order matters because pageHead leaves the data-n
// attribute open and kTableHead closes the paragraph. For 250 items, 100 rows go inline, the other
// 150 go into the JSON block, and both bulk buttons appear. For 1 item only the copy button
// appears; for none, the table is empty and there are no buttons.
QByteArray buildDownloadPage(const SharedFileList &items)
{
    const QByteArray &head = pageHead();
    const QByteArray &tail = pageTail();
    const QByteArray count = QByteArray::number(items.size());

    // sizeof counts each array's terminating zero, and the 64 bytes cover the short literals. The
    // estimate only sets the starting capacity. name.size() counts UTF-16 units, so a name that
    // grows in UTF-8 or through escaping just makes the array grow.
    qsizetype estimate = head.size() + tail.size() + sizeof(kTableHead) + sizeof(kCopyAll) + sizeof(kDownloadAll) + 64;
    for (const SharedFile &item : items)
        estimate += kRowBytes + 4 * item.name.size(); // the name appears four times
    QByteArray out;
    out.reserve(estimate);

    // Completes the attribute left open by pageHead and writes the English fallback: 3 items give
    // data-n="3">3 files, and 0 items give 0 files. applyI18n later picks the plural form for the
    // visitor's language from data-n.
    out.append(head).append(count).append(R"~(">)~").append(count).append(items.size() == 1 ? " file" : " files");
    out.append(kTableHead);
    // std::min limits the inline part to the first kInlineRows items.
    for (qsizetype i = 0; i < std::min(items.size(), kInlineRows); ++i)
        appendRow(out, items.at(i));
    out.append("</tbody></table>");
    // Only shares larger than kInlineRows carry the template and the JSON block. Without an
    // element with id more, the body script's row drawing returns at once.
    if (items.size() > kInlineRows) {
        out.append(R"~(<template id="apk">)~").append(kAndroidIcon).append("</template>");
        out.append(R"~(<script type="application/json" id="more">)~").append(deferredRows(items)).append("</script>");
    }
    if (!items.isEmpty()) {
        out.append(R"~(<div class="allrow">)~");
        // One archive of a single item would only be the item again.
        if (items.size() >= 2)
            out.append(kDownloadAll);
        // Copy all appears for any non-empty share, including a single item.
        out.append(kCopyAll).append("</div>");
    }
    // The tail closes the wrap div, the body and the html element opened by pageHead.
    out.append(tail);
    return out;
}

// Builds a standalone page with a title and a message. The static head, built once, starts with
// the '>' that closes the html tag, so the per-call opening part ends right after its attributes.
// The title and the message are escaped as UTF-8 into the h1 and p elements.
QByteArray buildErrorPage(const QString &title, const QString &message, QByteArrayView language)
{
    static const QByteArray head = QByteArrayLiteral(R"~(><head><meta charset="utf-8">)~") + QByteArray(kViewport)
        + faviconLink() + QByteArrayLiteral("<title>Ferrybox</title>") + QByteArrayLiteral(R"~(<style>
html,body{height:100%;margin:0}
body{display:flex;align-items:center;justify-content:center;background:#F7F8FA;color:#1A1D23;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif,"Apple Color Emoji","Segoe UI Emoji","Noto Color Emoji"}
.box{max-width:420px;padding:24px;text-align:center}
.ic{font-size:52px;line-height:1.2}
h1{font-size:20px;margin:14px 0 8px}
p{color:#6B7280;font-size:14px;line-height:1.8;margin:0}
</style></head><body><div class="box"><div class="ic">🔍</div><h1>)~");
    // Only the codes the page knows reach the attribute.
    QByteArray lang;
    // Filters the language byte by byte to lower-case letters and '-', so a quote or other markup
    // can never leave the attribute. "zh" and "pt" pass unchanged, while upper-case letters,
    // digits and underscores are dropped.
    for (const char c : language) {
        if ((c >= 'a' && c <= 'z') || c == '-')
            lang += c;
    }
    QByteArray open = QByteArrayLiteral("<!DOCTYPE html><html lang=\"") + lang + '"';
    // Right-to-left is set only for the exact code "ar", matching how the head script treats
    // Arabic on the download page.
    if (lang == "ar")
        open += QByteArrayLiteral(" dir=\"rtl\"");
    const QByteArray t = title.toUtf8();
    const QByteArray m = message.toUtf8();
    QByteArray out;
    // Leaves room for the fixed parts, twice the texts' size for entities, and 40 bytes for the
    // closing tags; this is only a starting capacity, not a limit.
    out.reserve(open.size() + head.size() + 2 * (t.size() + m.size()) + 40);
    out.append(open);
    out.append(head);
    appendEscaped(out, t);
    out.append("</h1><p>");
    appendEscaped(out, m);
    out.append("</p></div></body></html>");
    return out;
}

} // namespace DownloadPage
