#include "lan/upload_page.h"

namespace {

// Pieces of 8 MiB: few requests per file, and little to send again after a cut.
const char page[] = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Send files</title>
<style>
body{font-family:system-ui,sans-serif;margin:0;background:#f5f7fa;color:#0f172a}
main{max-width:640px;margin:0 auto;padding:24px 16px}
h1{font-size:22px;margin:0 0 16px}
#drop{border:2px dashed #0ea5e9;border-radius:12px;background:#fff;padding:32px 16px;text-align:center}
#drop.over{background:#e0f2fe}
button{background:#0ea5e9;color:#fff;border:0;border-radius:12px;padding:12px 20px;font-size:16px}
.f{background:#fff;border-radius:12px;margin-top:12px;padding:12px}
.n{overflow-wrap:anywhere}
.bar{height:6px;background:#e2e8f0;border-radius:3px;margin-top:8px}
.bar>div{height:6px;background:#0ea5e9;border-radius:3px;width:0}
.s{font-size:13px;color:#475569;margin-top:4px}
.err{color:#b91c1c}
</style></head><body><main>
<h1>Send files to this computer</h1>
<div id="drop"><p>Drop files here, or</p><button id="pick">Choose files</button>
<input id="input" type="file" multiple hidden></div>
<div id="list"></div>
</main><script>
"use strict";
const PIECE=8*1024*1024, base=location.pathname.replace(/\/$/,"")+"/files";
const list=document.getElementById("list"), input=document.getElementById("input");
const queue=[];let busy=false;
document.getElementById("pick").onclick=()=>input.click();
input.onchange=()=>{add(input.files);input.value=""};
const drop=document.getElementById("drop");
addEventListener("dragover",e=>{e.preventDefault();drop.classList.add("over")});
addEventListener("dragleave",()=>drop.classList.remove("over"));
addEventListener("drop",e=>{e.preventDefault();drop.classList.remove("over");add(e.dataTransfer.files)});
function add(files){for(const f of files){const row=document.createElement("div");row.className="f";
row.innerHTML='<div class="n"></div><div class="bar"><div></div></div><div class="s"></div>';
row.querySelector(".n").textContent=f.name;list.appendChild(row);queue.push({f,row})}next()}
function req(method,url,headers,body,onProgress){return new Promise((ok,no)=>{const x=new XMLHttpRequest();
x.open(method,url);x.setRequestHeader("Tus-Resumable","1.0.0");for(const k in headers)x.setRequestHeader(k,headers[k]);
if(onProgress)x.upload.onprogress=e=>onProgress(e.loaded);x.onload=()=>ok(x);x.onerror=()=>no(new Error("network"));x.send(body)})}
const b64=s=>btoa(String.fromCharCode(...new TextEncoder().encode(s)));
const sleep=ms=>new Promise(r=>setTimeout(r,ms));
function show(row,done,size,text,err){row.querySelector(".bar>div").style.width=(size?100*done/size:100)+"%";
const s=row.querySelector(".s");s.textContent=text;s.className=err?"s err":"s"}
async function next(){if(busy)return;const item=queue.shift();if(!item)return;busy=true;
try{await send(item.f,item.row)}catch(e){show(item.row,0,1,"Stopped: "+e.message+". Choose the file again to continue.",true)}
busy=false;next()}
async function send(f,row){const key="fb:"+base+":"+f.name+":"+f.size+":"+f.lastModified;
let url=localStorage.getItem(key),offset=0;
for(;;){if(url){const h=await req("HEAD",url,{});
if(h.status===200){offset=+h.getResponseHeader("Upload-Offset");break}
if(h.status===423){show(row,0,f.size,"Waiting for the other side to accept…");await sleep(1000);continue}
if(h.status===403){show(row,0,f.size,"Declined by the receiver.",true);localStorage.removeItem(key);return}
url=null;localStorage.removeItem(key)}
const c=await req("POST",base,{"Upload-Length":String(f.size),"Upload-Metadata":"filename "+b64(f.name)+",filetype "+b64(f.type||"")});
if(c.status!==201)return refuse(row,c);url=c.getResponseHeader("Location");localStorage.setItem(key,url)}
while(offset<f.size){const end=Math.min(f.size,offset+PIECE);
const p=await req("PATCH",url,{"Upload-Offset":String(offset),"Content-Type":"application/offset+octet-stream"},f.slice(offset,end),
n=>show(row,offset+n,f.size,Math.floor(100*(offset+n)/f.size)+" %"));
if(p.status===204){offset=+p.getResponseHeader("Upload-Offset");continue}
if(p.status===423){await sleep(1000);const h=await req("HEAD",url,{});offset=+h.getResponseHeader("Upload-Offset");continue}
if(p.status===409){const h=await req("HEAD",url,{});offset=+h.getResponseHeader("Upload-Offset");continue}
return refuse(row,p)}
if(f.size===0)await req("HEAD",url,{});
localStorage.removeItem(key);show(row,f.size,f.size,"Sent")}
function refuse(row,x){const why=x.getResponseHeader("X-Ferrybox-Refusal")||"";
const texts={"too-large":"This file is larger than the receiver takes.","session-full":"The receiver takes no more files in this session.",
"disk-full":"The receiver's disk is full.","no-sender":"Open the link again to send files."};
show(row,0,1,texts[why]||("Refused ("+x.status+")."),true)}
</script></body></html>
)HTML";

} // namespace

QByteArray UploadPage::build(const QByteArray &acceptLanguage, qint64 maxFileBytes)
{
    Q_UNUSED(acceptLanguage);
    Q_UNUSED(maxFileBytes);
    return QByteArray::fromRawData(page, sizeof page - 1);
}
