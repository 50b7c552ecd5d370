// The page of `ardux-ocr --serve`: sends the chosen file to /v1/ocr, draws
// the lines and words it finds over the page (/v1/page), shows the text.
"use strict";

const $ = (id) => document.getElementById(id);
const SVG = "http://www.w3.org/2000/svg";
let current = null;   // the file being shown
let results = [];     // one result document per page read
let turns = [];       // how auto_rotate found each page turned (clockwise degrees)
let shown = 0;        // index into results
let pageUrl = null;   // object URL of the page image shown

function setState(state, message) {
  document.body.dataset.state = state;
  $("status").textContent = message;
}

function query(format) {
  const p = new URLSearchParams({ format, lang: $("lang").value, rotate: $("rotate").value });
  if ($("auto-rotate").checked) p.set("auto_rotate", "1");
  return p.toString();
}

// A recognised text: UTF-8 in Base64.
function text64(s) {
  const bytes = Uint8Array.from(atob(s || ""), (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

// "[x,y],[x,y],[x,y],[x,y]" or "x,y,w,h" as SVG points.
function corners(rect) {
  const n = (rect.match(/-?\d+/g) || []).map(Number);
  return n.length === 8 ? n.join(" ") : null;
}
function boxCorners(box) {
  const [x, y, w, h] = box.split(",").map(Number);
  return `${x},${y} ${x + w},${y} ${x + w},${y + h} ${x},${y + h}`;
}

async function post(path, file) {
  const response = await fetch(path, {
    method: "POST", body: file,
    headers: { "Content-Type": file.type || "application/octet-stream" },
  });
  if (!response.ok) {
    let reason = response.statusText;
    try { reason = (await response.json()).error; } catch (e) { /* not JSON */ }
    throw new Error(`${response.status}: ${reason}`);
  }
  return response;
}

async function recognise(file) {
  current = file;
  results = [];
  shown = 0;
  setState("working", `Reading ${file.name}…`);
  try {
    const response = await post(`/v1/ocr?${query("json")}`, file);
    turns = (response.headers.get("X-Page-Turns") || "").split(",").map(Number);
    const body = await response.text();
    results = body.split("\n").filter((l) => l.trim()).map((l) => JSON.parse(l));
    await showPage(0);
  } catch (e) {
    setState("error", `${file.name}: ${e.message}`);
  }
}

async function showPage(index) {
  shown = index;
  const doc = results[index];
  const number = doc.page || 1;
  // The boxes are on the page as the engine read it: turned as chosen, then
  // as auto_rotate found it.
  const rotate = (Number($("rotate").value) + (turns[index] || 0)) % 360;
  const image = await (await post(`/v1/page?page=${number}&rotate=${rotate}`, current)).blob();
  if (pageUrl) URL.revokeObjectURL(pageUrl);
  pageUrl = URL.createObjectURL(image);
  const img = $("page");
  await new Promise((resolve, reject) => {
    img.onload = resolve;
    img.onerror = () => reject(new Error("the page image did not load"));
    img.src = pageUrl;
  });
  draw(doc, img.naturalWidth, img.naturalHeight);
  $("pager").hidden = results.length < 2;
  $("page-label").textContent = `page ${number} of ${doc.pages || 1}`;
  $("result").hidden = false;
  const words = doc.lines.reduce((n, l) => n + l.lineExpand.lineWords.length, 0);
  setState("done", `${current.name}: ${doc.lines.length} lines, ${words} words` +
           (results.length > 1 ? ` on page ${number}` : "") + ".");
}

function draw(doc, width, height) {
  const svg = $("boxes");
  svg.replaceChildren();
  svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
  const lines = [];
  let words = 0;
  for (const line of doc.lines) {
    const detail = line.lineExpand;
    const outline = document.createElementNS(SVG, "polygon");
    outline.setAttribute("class", "line");
    outline.setAttribute("points", (detail.lineRect && corners(detail.lineRect)) || boxCorners(line.boundingBox));
    svg.append(outline);
    lines.push(text64(line.words));
    for (const word of detail.lineWords) {
      if (!word.wordRect) continue;
      const value = text64(word.wordValue);
      const box = document.createElementNS(SVG, "polygon");
      box.setAttribute("class", "word");
      box.setAttribute("points", corners(word.wordRect));
      box.dataset.word = value;
      box.dataset.score = Number(word.score).toFixed(3);
      const title = document.createElementNS(SVG, "title");
      title.textContent = `${value} — score ${box.dataset.score}`;
      box.append(title);
      box.addEventListener("mouseenter", () => {
        $("hover").textContent = `“${value}”: score ${box.dataset.score}`;
      });
      svg.append(box);
      ++words;
    }
  }
  svg.dataset.lines = doc.lines.length;
  svg.dataset.words = words;
  $("text").value = lines.join("\n");
}

async function download(format, link) {
  if (!current) return;
  const old = link.textContent;
  link.textContent = `${old} …`;
  try {
    const blob = await (await post(`/v1/ocr?${query(format)}`, current)).blob();
    const ext = { txt: "txt", json: "json", hocr: "hocr", alto: "xml", tsv: "tsv", pdf: "pdf" }[format];
    const save = document.createElement("a");
    save.href = URL.createObjectURL(blob);
    save.download = `${current.name.replace(/\.[^.]*$/, "")}.${ext}`;
    document.body.append(save);
    save.click();
    save.remove();
    setTimeout(() => URL.revokeObjectURL(save.href), 60000);
  } catch (e) {
    setState("error", `${format}: ${e.message}`);
  } finally {
    link.textContent = old;
  }
}

async function copyText() {
  const text = $("text").value;
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {  // no clipboard API (a page not served over HTTPS or localhost)
    $("text").select();
    document.execCommand("copy");
  }
  $("copy").textContent = "Copied";
  setTimeout(() => { $("copy").textContent = "Copy"; }, 1500);
}

async function loadLanguages() {
  try {
    const info = await (await fetch("/v1/langs")).json();
    for (const lang of info.languages) {
      const option = new Option(lang, lang, lang === info.default, lang === info.default);
      $("lang").append(option);
    }
  } catch (e) {
    setState("error", "The server did not list its languages.");
  }
}

function wire() {
  const drop = $("drop");
  $("file").addEventListener("change", (e) => { if (e.target.files[0]) recognise(e.target.files[0]); });
  for (const name of ["dragenter", "dragover"]) {
    drop.addEventListener(name, (e) => { e.preventDefault(); drop.classList.add("over"); });
  }
  for (const name of ["dragleave", "drop"]) {
    drop.addEventListener(name, () => drop.classList.remove("over"));
  }
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    if (e.dataTransfer.files[0]) recognise(e.dataTransfer.files[0]);
  });
  $("options").addEventListener("change", () => { if (current) recognise(current); });
  $("copy").addEventListener("click", copyText);
  $("prev").addEventListener("click", () => { if (shown > 0) showPage(shown - 1); });
  $("next").addEventListener("click", () => { if (shown + 1 < results.length) showPage(shown + 1); });
  for (const link of document.querySelectorAll("#downloads a")) {
    link.addEventListener("click", (e) => { e.preventDefault(); download(link.dataset.format, link); });
  }
}

wire();
loadLanguages();
