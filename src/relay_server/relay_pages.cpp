/*
 * Builds the HTML pages the relay serves itself: a list of sharing devices with an access-code
 * prompt, and short notice pages, in one of eight languages chosen from an Accept-Language header.
 * language() picks the code. deviceList() and notice() look up a fixed text table by that code,
 * fall back to English, wrap the result in a shared page head and pass every text and device field
 * through escape(). The device page's script posts the chosen device token and code to /unlock and
 * follows the url in the JSON reply. It shows the wait text on status 429 and the wrong-code text
 * on any other failure.
 */
#include "relay_server/relay_pages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace {

// One language's strings, filled by position from the initializers in texts(). Adding or
// reordering a field means adding or moving a string at the same spot in every language.
struct Texts
{
    const char *devicesTitle;
    const char *devicesEmpty;
    const char *promptTitle;
    const char *promptSub;
    const char *promptErr;
    const char *promptBtn;
    const char *promptVerifying;
    const char *promptWait;
    const char *goneTitle;
    const char *goneMessage;
    const char *offlineTitle;
    const char *offlineMessage;
    const char *busyTitle;
    const char *busyMessage;
    const char *badTitle;
    const char *badMessage;
};

// The five prompt texts are those of the download page's dictionary.
const std::map<std::string, Texts> &texts()
{
    // Built on the first call and never changed afterwards, so the references that textsFor hands
    // out stay valid for the rest of the program.
    static const std::map<std::string, Texts> all = {
        {"en",
         {"Devices sharing on your network",
          "No device on your network is sharing right now. Start a share, then reload this page.", "Enter access code",
          "Enter the access code from the sender to view the files", "Wrong code, please try again", "Enter",
          "Verifying…", "Too many tries, please wait a minute", "This share is not available",
          "The link may be mistyped, or the sender has stopped sharing.", "The sender is reconnecting",
          "Try again in a few seconds.", "Too many downloads at once", "Try again in a moment.",
          "This address is not valid", "Check the link and try again."}},
        {"zh",
         {"你网络中正在分享的设备", "你的网络中暂时没有设备在分享。开始分享后请刷新本页。", "输入提取码",
          "请输入发送方提供的提取码查看文件", "提取码不对, 请重试", "进 入", "验证中…", "尝试次数过多, 请稍等一分钟",
          "这个分享不可用", "链接可能输错了, 或发送方已停止分享。", "发送方正在重新连接", "请过几秒再试。",
          "同时下载的人太多", "请稍后再试。", "这个地址无效", "请核对链接后重试。"}},
        {"es",
         {"Dispositivos que comparten en tu red",
          "Ningún dispositivo de tu red está compartiendo ahora. Inicia un envío y recarga esta página.",
          "Introduce el código de acceso",
          "Introduce el código de acceso que te dio el remitente para ver los archivos",
          "Código incorrecto, inténtalo de nuevo", "Entrar", "Verificando…", "Demasiados intentos, espera un minuto",
          "Este envío no está disponible",
          "Puede que el enlace esté mal escrito o que el remitente haya dejado de compartir.",
          "El remitente se está reconectando", "Vuelve a intentarlo en unos segundos.", "Demasiadas descargas a la vez",
          "Vuelve a intentarlo en un momento.", "Esta dirección no es válida",
          "Revisa el enlace y vuelve a intentarlo."}},
        {"pt",
         {"Dispositivos compartilhando na sua rede",
          "Nenhum dispositivo da sua rede está compartilhando agora. Inicie um compartilhamento e recarregue esta "
          "página.",
          "Digite o código de acesso", "Digite o código de acesso enviado pelo remetente para ver os arquivos",
          "Código incorreto, tente novamente", "Entrar", "Verificando…", "Tentativas demais, aguarde um minuto",
          "Este compartilhamento não está disponível",
          "O link pode estar errado, ou o remetente parou de compartilhar.", "O remetente está reconectando",
          "Tente de novo em alguns segundos.", "Downloads demais ao mesmo tempo", "Tente de novo daqui a pouco.",
          "Este endereço não é válido", "Confira o link e tente de novo."}},
        {"fr",
         {"Appareils qui partagent sur votre réseau",
          "Aucun appareil de votre réseau ne partage pour le moment. Lancez un partage, puis rechargez cette page.",
          "Saisissez le code d’accès", "Saisissez le code d’accès donné par l’expéditeur pour voir les fichiers",
          "Code incorrect, veuillez réessayer", "Entrer", "Vérification…", "Trop d’essais, patientez une minute",
          "Ce partage n’est pas disponible", "Le lien est peut-être mal saisi, ou l’expéditeur a arrêté le partage.",
          "L’expéditeur se reconnecte", "Réessayez dans quelques secondes.", "Trop de téléchargements à la fois",
          "Réessayez dans un instant.", "Cette adresse n’est pas valide", "Vérifiez le lien et réessayez."}},
        {"ar",
         {"الأجهزة التي تشارك على شبكتك", "لا يشارك أي جهاز على شبكتك الآن. ابدأ مشاركة ثم أعد تحميل هذه الصفحة.",
          "أدخل رمز الوصول", "أدخل رمز الوصول الذي أرسله إليك المُرسِل لعرض الملفات",
          "الرمز غير صحيح، يُرجى المحاولة مرة أخرى", "دخول", "جارٍ التحقق…", "محاولات كثيرة، يُرجى الانتظار دقيقة",
          "هذه المشاركة غير متاحة", "ربما كُتب الرابط بشكل خاطئ، أو أوقف المُرسِل المشاركة.", "المُرسِل يعيد الاتصال",
          "حاول مرة أخرى بعد بضع ثوانٍ.", "تنزيلات كثيرة في وقت واحد", "حاول مرة أخرى بعد قليل.", "هذا العنوان غير صالح",
          "تحقق من الرابط وحاول مرة أخرى."}},
        {"hi",
         {"आपके नेटवर्क पर शेयर कर रहे डिवाइस",
          "अभी आपके नेटवर्क पर कोई डिवाइस शेयर नहीं कर रहा है। शेयर शुरू करें, फिर यह पेज रीलोड करें।", "एक्सेस कोड डालें",
          "फ़ाइलें देखने के लिए भेजने वाले से मिला एक्सेस कोड डालें", "कोड गलत है, कृपया फिर से कोशिश करें", "खोलें", "जाँच हो रही है…",
          "बहुत ज़्यादा कोशिशें, कृपया एक मिनट रुकें", "यह शेयर उपलब्ध नहीं है",
          "लिंक गलत लिखा हो सकता है, या भेजने वाले ने शेयर करना बंद कर दिया है।", "भेजने वाला फिर से जुड़ रहा है",
          "कुछ सेकंड बाद फिर कोशिश करें।", "एक साथ बहुत ज़्यादा डाउनलोड", "थोड़ी देर बाद फिर कोशिश करें।", "यह पता मान्य नहीं है",
          "लिंक जाँचें और फिर कोशिश करें।"}},
        {"id",
         {"Perangkat yang berbagi di jaringan Anda",
          "Belum ada perangkat di jaringan Anda yang berbagi. Mulai berbagi, lalu muat ulang halaman ini.",
          "Masukkan kode akses", "Masukkan kode akses dari pengirim untuk melihat file",
          "Kode salah, silakan coba lagi", "Masuk", "Memverifikasi…", "Terlalu banyak percobaan, tunggu satu menit",
          "Berbagi ini tidak tersedia", "Tautan mungkin salah ketik, atau pengirim sudah berhenti berbagi.",
          "Pengirim sedang menyambung ulang", "Coba lagi dalam beberapa detik.", "Terlalu banyak unduhan sekaligus",
          "Coba lagi sebentar lagi.", "Alamat ini tidak valid", "Periksa tautan lalu coba lagi."}},
    };
    return all;
}

const Texts &textsFor(const std::string &lang)
{
    const auto found = texts().find(lang);
    // Any code without a table falls back to English; every code language() returns has one.
    return found == texts().end() ? texts().at("en") : found->second;
}

std::string jsString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '<') {
            out += "\\u003c";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string head(const std::string &lang, std::string_view extraStyle)
{
    // The lang attribute carries the code as given, and only Arabic adds right-to-left direction.
    // extraStyle goes inside the same style element, so each page adds just its own rules to the
    // shared ones.
    std::string out = "<!doctype html><html lang=\"" + lang + "\"" + (lang == "ar" ? " dir=\"rtl\"" : "")
        + "><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<title>Ferrybox</title><style>"
          "body{margin:0;font-family:system-ui,-apple-system,\"Segoe "
          "UI\",Roboto,sans-serif;background:#F7F8FA;color:#1A1D23}"
          ".box{max-width:520px;margin:48px auto;padding:0 20px;text-align:center}"
          "h1{font-size:20px}p{color:#6B7280;font-size:14px;line-height:1.8}";
    out.append(extraStyle);
    out += "</style></head><body>";
    return out;
}

} // namespace

// Splits the header at commas and keeps the supported primary subtag with the highest q. An item
// without q counts as 1.0, and on a tie the earlier item wins because the test is strictly
// greater. For example, "fr-CA;q=0.8, zh;q=0.9, de" picks zh: fr scores 0.8, zh beats it with 0.9,
// and de has 1.0 but is not supported. With no supported item the result stays en.
std::string RelayPages::language(std::string_view accept)
{
    static constexpr std::array<std::string_view, 8> supported = {"ar", "en", "es", "fr", "hi", "id", "pt", "zh"};
    std::string best = "en";
    double bestQ = -1;
    std::size_t start = 0;
    // Using <= means an empty header, or the empty item after a trailing comma, is still visited
    // once and matches nothing. After the last item, start is size + 1 and the loop ends.
    while (start <= accept.size()) {
        std::size_t end = accept.find(',', start);
        if (end == std::string_view::npos)
            end = accept.size();
        std::string_view item = accept.substr(start, end - start);
        start = end + 1;
        double q = 1.0;
        if (const std::size_t semi = item.find(';'); semi != std::string_view::npos) {
            const std::string_view params = item.substr(semi + 1);
            if (const std::size_t at = params.find("q="); at != std::string_view::npos) {
                // Reads at most five characters after "q=", and atof gives 0 for text that is not
                // a number. Because bestQ starts at -1, even q=0 on the only supported language
                // selects it.
                const std::string value(params.substr(at + 2, 5));
                q = std::atof(value.c_str());
            }
            item = item.substr(0, semi);
        }
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        std::string primary;
        // The primary subtag ends at the first '-' or space and is lowercased, so "ZH-Hans" and
        // "zh" both give zh.
        for (const char c : item.substr(0, item.find('-'))) {
            if (c == ' ')
                break;
            primary += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // "in" is the older ISO code for Indonesian, so it maps to the id table.
        if (primary == "in")
            primary = "id";
        if (q > bestQ && std::find(supported.begin(), supported.end(), primary) != supported.end()) {
            best = primary;
            bestQ = q;
        }
    }
    return best;
}

// Replaces the five HTML-special characters, and also '/', with entities, so the output can go
// into element text or into single- or double-quoted attribute values such as data-device. Other
// bytes, including UTF-8 sequences, pass through unchanged.
std::string RelayPages::escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '/': out += "&#47;"; break;
        default: out += c;
        }
    }
    return out;
}

// Divides by 1024 at most three times, stopping at GB. Whole bytes print with no decimals and
// larger units with one. For example, 1023 gives "1023B", 1536 gives "1.5KB", and 5 TiB stays in
// GB as "5120.0GB".
std::string RelayPages::humanSize(std::int64_t bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    double v = static_cast<double>(bytes);
    int i = 0;
    while (v >= 1024 && i < 3) {
        v /= 1024;
        ++i;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, i == 0 ? "%.0f%s" : "%.1f%s", v, units[i]);
    return buffer;
}

// Each device becomes a button whose data-device attribute holds the escaped token. Clicking it
// stores the token in the script's dev variable and shows the hidden code form. An empty list
// shows the empty-network message instead of the list, but the form and script are still written.
std::string RelayPages::deviceList(const std::string &lang, const std::vector<Device> &devices)
{
    const Texts &t = textsFor(lang);
    std::string out = head(
        lang,
        "ul{list-style:none;padding:0}li{margin:10px 0}"
        "button.dev{width:100%;padding:14px 16px;border:1px solid #E5E7EB;border-radius:12px;background:#fff;"
        "font-size:16px;display:flex;justify-content:space-between;cursor:pointer}"
        "button.dev:hover{border-color:#2563eb}.sz{color:#6B7280;font-size:13px}"
        "#prompt{display:none;margin-top:24px;padding:20px;background:#fff;border-radius:12px;border:1px solid #E5E7EB}"
        "input{font-size:18px;padding:8px;width:12em;text-align:center;letter-spacing:2px}"
        "#go{margin-top:12px;padding:8px 24px;font-size:16px;background:#2563eb;color:#fff;border:0;border-radius:8px}"
        "#err{color:#dc2626;min-height:1.5em}");
    out += "<div class=\"box\"><h1>";
    out += escape(t.devicesTitle);
    out += "</h1>";
    if (devices.empty()) {
        out += "<p id=\"empty\">";
        out += escape(t.devicesEmpty);
        out += "</p>";
    } else {
        out += "<ul>";
        for (const Device &d : devices) {
            out += "<li><button class=\"dev\" data-device=\"" + escape(d.token)
                + "\" onclick=\"ask(this)\"><span class=\"nm\">" + escape(d.name) + "</span><span class=\"sz\">📄 "
                + std::to_string(d.items) + " · " + humanSize(d.bytes) + "</span></button></li>";
        }
        out += "</ul>";
    }
    // send() trims and lowercases the code and does nothing until both a device and a code are
    // set. It disables the button during the request, and the last then() re-enables it after
    // success or failure alike. Returning false keeps the browser from submitting the form itself,
    // and the input is limited to 16 characters.
    out += "<form id=\"prompt\" onsubmit=\"return send()\"><h1 id=\"pt\">" + escape(t.promptTitle) + "</h1><p>"
        + escape(t.promptSub)
        + "</p><input id=\"code\" name=\"code\" autocomplete=\"off\" autocapitalize=\"off\" "
          "spellcheck=\"false\" maxlength=\"16\"><div><button id=\"go\" type=\"submit\">"
        + escape(t.promptBtn) + "</button></div><p id=\"err\"></p></form></div><script>\n"
        + "var T={err:" + jsString(t.promptErr) + ",wait:" + jsString(t.promptWait)
        + ",verifying:" + jsString(t.promptVerifying) + ",btn:" + jsString(t.promptBtn)
        + "};var dev=null;\n"
          "function ask(b){dev=b.getAttribute('data-device');var f=document.getElementById('prompt');"
          "f.style.display='block';document.getElementById('err').textContent='';document.getElementById('code').focus("
          ");}\n"
          "function send(){var go=document.getElementById('go'),err=document.getElementById('err');"
          "var code=document.getElementById('code').value.trim().toLowerCase();if(!dev||!code)return false;"
          "go.disabled=true;go.textContent=T.verifying;err.textContent='';"
          "fetch('/unlock',{method:'POST',headers:{'Content-Type':'application/x-www-form-urlencoded'},"
          "body:'device='+encodeURIComponent(dev)+'&code='+encodeURIComponent(code)})"
          ".then(function(r){if(r.ok)return r.json().then(function(j){location.href=j.url;});"
          "err.textContent=r.status==429?T.wait:T.err;})"
          ".catch(function(){err.textContent=T.err;})"
          ".then(function(){go.disabled=false;go.textContent=T.btn;});return false;}\n"
          "</script></body></html>";
    return out;
}

// Gone is the default pair. Offline, Busy and BadRequest each swap in their own title and message,
// shown under the same icon and layout.
std::string RelayPages::notice(const std::string &lang, Notice notice)
{
    const Texts &t = textsFor(lang);
    const char *title = t.goneTitle;
    const char *message = t.goneMessage;
    if (notice == Notice::Offline) {
        title = t.offlineTitle;
        message = t.offlineMessage;
    } else if (notice == Notice::Busy) {
        title = t.busyTitle;
        message = t.busyMessage;
    } else if (notice == Notice::BadRequest) {
        title = t.badTitle;
        message = t.badMessage;
    }
    return head(lang, ".ic{font-size:52px}") + "<div class=\"box\"><div class=\"ic\">🔍</div><h1>" + escape(title)
        + "</h1><p>" + escape(message) + "</p></div></body></html>";
}
