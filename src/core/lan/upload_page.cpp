/*
 * Serves the upload page: a fixed HTML document whose script sends the chosen files one at a time
 * with the Tus resumable protocol under "<page path>/files". The upload URL for each file is kept
 * in localStorage, keyed by the base path, name, size and modification time. Later visits resume
 * that upload from the server's Upload-Offset instead of starting again. Texts come from a table
 * of eight languages chosen by the browser's primary language tag, with English as the fallback.
 * Arabic also switches the page to right-to-left.
 */
#include "lan/upload_page.h"

#include "lan/download_page.h"

namespace {

// Its own rules, after the ones it shares with the download page.
const char style[] = R"CSS(.wrap{max-width:720px}
h1{margin-bottom:18px}
#drop{border:2px dashed #93c5fd;border-radius:12px;padding:28px 16px;text-align:center;color:#4b5563}
#drop.over{background:#eff6ff}
#pick{background:#2563eb;color:#fff;border:0;border-radius:8px;padding:10px 20px;font-size:15px;font-weight:600;cursor:pointer;font-family:inherit}
#pick:hover{background:#1d4ed8}
#total{margin-top:16px;display:none}
.f{border-top:1px solid #eef0f3;padding:12px 2px}
.n{overflow-wrap:anywhere;font-weight:500;unicode-bidi:plaintext}
.bar{height:6px;background:#e5e7eb;border-radius:3px;margin-top:8px;overflow:hidden}
.bar>div{height:6px;background:#2563eb;width:0;transition:width .2s}
.s{font-size:13px;color:#6b7280;margin-top:4px}
.err{color:#b91c1c}.ok{color:#16a34a}
)CSS";

// Pieces of 8 MiB: few requests per file, and little to send again after a cut.
const char body[] = R"HTML(<span data-t="title"></span></h1>
<div id="drop"><p data-t="drop"></p><button id="pick" data-t="choose"></button>
<input id="input" type="file" multiple hidden></div>
<div id="total"><div class="s" id="totalText"></div><div class="bar"><div id="totalBar"></div></div></div>
<div id="list"></div>
<div class="foot" data-t="foot"></div>
</div><script>
"use strict";
const I18N={
en:{title:"Send files to this computer",drop:"Drop files here, or",choose:"Choose files",waiting:"Waiting for the other side to accept…",declined:"Declined by the receiver.",sent:"Sent",overall:"{done} of {all} sent",stopped:"Stopped ({e}). Choose the file again to continue.","too-large":"This file is larger than the receiver takes.","session-full":"The receiver takes no more files now.","disk-full":"The receiver's disk is full.","no-sender":"Open the link again to send files.",refused:"Refused ({e}).",foot:"Ferrybox · files go straight to the receiver's computer"},
zh:{title:"发送文件到这台电脑",drop:"把文件拖到这里，或",choose:"选择文件",waiting:"等待对方接受…",declined:"对方已拒绝。",sent:"已发送",overall:"已发送 {done} / {all}",stopped:"已中断 ({e})。再次选择该文件即可继续。","too-large":"文件超过了对方允许的大小。","session-full":"对方暂时不再接收文件。","disk-full":"对方的磁盘已满。","no-sender":"请重新打开链接再发送。",refused:"被拒绝 ({e})。",foot:"Ferrybox · 文件直接传到对方电脑"},
es:{title:"Enviar archivos a este ordenador",drop:"Suelta los archivos aquí, o",choose:"Elegir archivos",waiting:"Esperando a que el otro lado acepte…",declined:"El receptor lo rechazó.",sent:"Enviado",overall:"{done} de {all} enviados",stopped:"Detenido ({e}). Vuelve a elegir el archivo para continuar.","too-large":"Este archivo supera el tamaño que admite el receptor.","session-full":"El receptor no admite más archivos ahora.","disk-full":"El disco del receptor está lleno.","no-sender":"Abre el enlace de nuevo para enviar archivos.",refused:"Rechazado ({e}).",foot:"Ferrybox · los archivos van directos al ordenador del receptor"},
pt:{title:"Enviar arquivos para este computador",drop:"Solte os arquivos aqui, ou",choose:"Escolher arquivos",waiting:"Aguardando o outro lado aceitar…",declined:"Recusado pelo destinatário.",sent:"Enviado",overall:"{done} de {all} enviados",stopped:"Interrompido ({e}). Escolha o arquivo de novo para continuar.","too-large":"Este arquivo é maior do que o destinatário aceita.","session-full":"O destinatário não aceita mais arquivos agora.","disk-full":"O disco do destinatário está cheio.","no-sender":"Abra o link de novo para enviar arquivos.",refused:"Recusado ({e}).",foot:"Ferrybox · os arquivos vão direto para o computador do destinatário"},
fr:{title:"Envoyer des fichiers à cet ordinateur",drop:"Déposez des fichiers ici, ou",choose:"Choisir des fichiers",waiting:"En attente de l’accord de l’autre côté…",declined:"Refusé par le destinataire.",sent:"Envoyé",overall:"{done} sur {all} envoyés",stopped:"Interrompu ({e}). Choisissez à nouveau le fichier pour continuer.","too-large":"Ce fichier dépasse la taille acceptée par le destinataire.","session-full":"Le destinataire n’accepte plus de fichiers pour le moment.","disk-full":"Le disque du destinataire est plein.","no-sender":"Rouvrez le lien pour envoyer des fichiers.",refused:"Refusé ({e}).",foot:"Ferrybox · les fichiers vont directement sur l’ordinateur du destinataire"},
ar:{title:"أرسل ملفات إلى هذا الكمبيوتر",drop:"أفلت الملفات هنا، أو",choose:"اختر ملفات",waiting:"بانتظار موافقة الطرف الآخر…",declined:"رفض المستلم الملف.",sent:"تم الإرسال",overall:"تم إرسال {done} من {all}",stopped:"توقف الإرسال ({e}). اختر الملف مرة أخرى للمتابعة.","too-large":"هذا الملف أكبر مما يقبله المستلم.","session-full":"لا يقبل المستلم ملفات أخرى الآن.","disk-full":"قرص المستلم ممتلئ.","no-sender":"افتح الرابط مرة أخرى لإرسال الملفات.",refused:"تم الرفض ({e}).",foot:"Ferrybox · تصل الملفات مباشرة إلى كمبيوتر المستلم"},
hi:{title:"इस कंप्यूटर पर फ़ाइलें भेजें",drop:"फ़ाइलें यहाँ छोड़ें, या",choose:"फ़ाइलें चुनें",waiting:"दूसरी ओर की स्वीकृति का इंतज़ार…",declined:"पाने वाले ने मना कर दिया।",sent:"भेज दी गई",overall:"{all} में से {done} भेजी गईं",stopped:"रुक गया ({e})। जारी रखने के लिए फ़ाइल फिर से चुनें।","too-large":"यह फ़ाइल पाने वाले की सीमा से बड़ी है।","session-full":"पाने वाला अभी और फ़ाइलें नहीं ले रहा।","disk-full":"पाने वाले की डिस्क भर गई है।","no-sender":"फ़ाइलें भेजने के लिए लिंक फिर से खोलें।",refused:"मना कर दिया गया ({e})।",foot:"Ferrybox · फ़ाइलें सीधे पाने वाले के कंप्यूटर पर जाती हैं"},
id:{title:"Kirim file ke komputer ini",drop:"Letakkan file di sini, atau",choose:"Pilih file",waiting:"Menunggu pihak lain menerima…",declined:"Ditolak oleh penerima.",sent:"Terkirim",overall:"{done} dari {all} terkirim",stopped:"Terhenti ({e}). Pilih file itu lagi untuk melanjutkan.","too-large":"File ini lebih besar dari yang diterima penerima.","session-full":"Penerima tidak menerima file lagi saat ini.","disk-full":"Disk penerima penuh.","no-sender":"Buka tautan lagi untuk mengirim file.",refused:"Ditolak ({e}).",foot:"Ferrybox · file langsung ke komputer penerima"}
};
let L=(navigator.language||"en").toLowerCase().split("-")[0];
if(!Object.prototype.hasOwnProperty.call(I18N,L))L="en";
const T=I18N[L];
document.documentElement.lang=L;
if(L==="ar")document.documentElement.dir="rtl";
document.querySelectorAll("[data-t]").forEach(e=>e.textContent=T[e.getAttribute("data-t")]);
const t=(k,p)=>{let v=T[k]||T.refused;for(const x in p)v=v.replace("{"+x+"}",p[x]);return v};
const PIECE=8*1024*1024, base=location.pathname.replace(/\/$/,"")+"/files";
const list=document.getElementById("list"), input=document.getElementById("input");
const queue=[], rows=[];let busy=false;
document.getElementById("pick").onclick=()=>input.click();
input.onchange=()=>{add(input.files);input.value=""};
const drop=document.getElementById("drop");
addEventListener("dragover",e=>{e.preventDefault();drop.classList.add("over")});
addEventListener("dragleave",()=>drop.classList.remove("over"));
addEventListener("drop",e=>{e.preventDefault();drop.classList.remove("over");add(e.dataTransfer.files)});
function add(files){for(const f of files){const row=document.createElement("div");row.className="f";
row.innerHTML='<div class="n"></div><div class="bar"><div></div></div><div class="s"></div>';
row.querySelector(".n").textContent=f.name;list.appendChild(row);const r={f,row,done:0,end:false};rows.push(r);queue.push(r)}
overall();next()}
function overall(){const all=rows.length;if(!all)return;let size=0,done=0,n=0;
for(const r of rows){size+=r.f.size;done+=r.done;if(r.row.dataset.state==="sent")n++}
document.getElementById("total").style.display="block";
document.getElementById("totalText").textContent=t("overall",{done:n,all});
document.getElementById("totalBar").style.width=(size?100*done/size:100*n/all)+"%"}
function req(method,url,headers,body,onProgress){return new Promise((ok,no)=>{const x=new XMLHttpRequest();
x.open(method,url);x.setRequestHeader("Tus-Resumable","1.0.0");for(const k in headers)x.setRequestHeader(k,headers[k]);
if(onProgress)x.upload.onprogress=e=>onProgress(e.loaded);x.onload=()=>ok(x);x.onerror=()=>no(new Error("network"));x.send(body)})}
const b64=s=>{const b=new TextEncoder().encode(s);let r="";for(const c of b)r+=String.fromCharCode(c);return btoa(r)};
const sleep=ms=>new Promise(r=>setTimeout(r,ms));
function show(r,done,text,state){r.done=done;r.row.querySelector(".bar>div").style.width=(r.f.size?100*done/r.f.size:(state==="sent"?100:0))+"%";
const s=r.row.querySelector(".s");s.textContent=text;s.className="s"+(state==="error"?" err":state==="sent"?" ok":"");
if(state)r.row.dataset.state=state;overall()}
async function next(){if(busy)return;const r=queue.shift();if(!r)return;busy=true;
try{await send(r)}catch(e){show(r,r.done,t("stopped",{e:e.message}),"error")}
busy=false;next()}
async function send(r){const f=r.f,key="fb:"+base+":"+f.name+":"+f.size+":"+f.lastModified;
let url=localStorage.getItem(key),offset=0;
for(;;){if(url){const h=await req("HEAD",url,{});
if(h.status===200){offset=+h.getResponseHeader("Upload-Offset");break}
if(h.status===423){show(r,0,t("waiting"),"waiting");await sleep(1000);continue}
if(h.status===403){show(r,0,t("declined"),"error");localStorage.removeItem(key);return}
url=null;localStorage.removeItem(key)}
const c=await req("POST",base,{"Upload-Length":String(f.size),"Upload-Metadata":"filename "+b64(f.name)+",filetype "+b64(f.type||"")});
if(c.status!==201)return refuse(r,c);url=c.getResponseHeader("Location");localStorage.setItem(key,url)}
while(offset<f.size){const end=Math.min(f.size,offset+PIECE);
const p=await req("PATCH",url,{"Upload-Offset":String(offset),"Content-Type":"application/offset+octet-stream"},f.slice(offset,end),
n=>show(r,offset+n,Math.floor(100*(offset+n)/f.size)+" %","sending"));
if(p.status===204){offset=+p.getResponseHeader("Upload-Offset");continue}
if(p.status===423){await sleep(1000);const h=await req("HEAD",url,{});offset=+h.getResponseHeader("Upload-Offset");continue}
if(p.status===409){const h=await req("HEAD",url,{});offset=+h.getResponseHeader("Upload-Offset");continue}
return refuse(r,p)}
localStorage.removeItem(key);show(r,f.size,t("sent"),"sent")}
function refuse(r,x){const why=x.getResponseHeader("X-Ferrybox-Refusal")||"";
show(r,0,T[why]||t("refused",{e:x.status}),"error")}
</script></body></html>
)HTML";

} // namespace

// Puts the shared shell of the download page (favicon, base style, logo) around this page's own
// style and body; the body constant closes the heading, the wrap div, the body and the document.
QByteArray UploadPage::build(const QByteArray &acceptLanguage, qint64 maxFileBytes)
{
    Q_UNUSED(acceptLanguage);
    Q_UNUSED(maxFileBytes);
    // Built once, on the first call, and kept; function-local static initialisation is
    // thread-safe, so concurrent first calls are fine. In the script, HEAD on a stored URL gives
    // 200 (resume at Upload-Offset), 423 (show "waiting" and ask again each second), 403
    // (declined; the key is forgotten) or anything else (the key is forgotten and a new upload is
    // made by POST). POST must answer 201 with a Location. Filename and type go in Upload-Metadata
    // as base64 of their UTF-8 bytes. Each PATCH sends at most 8 MiB from the current offset.
    static const QByteArray page = QByteArrayLiteral(R"~(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">)~")
        + QByteArrayLiteral(R"~(<meta name="viewport" content="width=device-width, initial-scale=1">)~")
        + DownloadPage::shellFavicon() + QByteArrayLiteral("<title>Ferrybox</title><style>")
        + DownloadPage::shellStyle() + QByteArray(style)
        + QByteArrayLiteral(R"~(</style></head><body><div class="wrap"><h1>)~") + DownloadPage::shellLogo(26)
        + QByteArray(body);
    // On a PATCH, 204 moves the offset to the server's Upload-Offset. A 423 waits a second and
    // then re-reads the offset with HEAD. A 409 re-reads it at once. Any other status ends the
    // file with the refusal text named by the response's refusal header, or with "refused" and the
    // status. A network error throws; next() shows "stopped" for that file and goes on with the
    // queue. The overall bar is weighted by bytes, or by file count when every file is empty.
    return page;
}
