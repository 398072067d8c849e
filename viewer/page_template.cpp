#include "page_template.h"

// The page must work opened from disk in any browser: one file, nothing fetched but the
// textures themselves as <img>, and a plain inline script (no modules, no fetch or XHR, which
// file:// pages may not use). These parts are ASCII; a title beyond it is UTF-8, as the page
// declares.

const char kViewerPageStart[] = R"page(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
)page";

const char kViewerStyle[] = R"page(<style>
[hidden] { display: none !important; }
body { margin: 0; font-family: verdana, sans-serif; font-size: 13px; color: #222;
  background: #eceae6; }
h1 { margin: 0; padding: 10px 16px; font-size: 18px; font-weight: normal; background: #fff;
  border-bottom: 1px solid #c8c6c2; }
#main { display: flex; flex-wrap: wrap; align-items: flex-start; }
#stage { flex: 1 1 360px; min-width: 0; padding: 16px; overflow: auto; }
#frame { display: inline-block; vertical-align: top; line-height: 0; background: #fff; border: 1px solid #999;
  box-shadow: 0 1px 4px rgba(0, 0, 0, 0.2); }
#texture { display: block; }
#texture.pixelated { image-rendering: crisp-edges; image-rendering: pixelated; }
#missing { box-sizing: border-box; min-width: 260px; min-height: 140px; padding: 16px;
  display: flex; flex-direction: column; justify-content: center; align-items: center;
  text-align: center; line-height: 1.5; color: #8a1c1c;
  background: repeating-linear-gradient(45deg, #f6f0ee, #f6f0ee 8px, #efe4e1 8px, #efe4e1 16px); }
#missing strong { font-size: 18px; letter-spacing: 0.05em; }
#missing code { margin: 4px 0; font-size: 12px; word-break: break-all; }
#panel { flex: 0 0 352px; box-sizing: border-box; padding: 12px 16px; background: #fff;
  border-left: 1px solid #c8c6c2; min-height: calc(100vh - 44px); }
.row { display: flex; align-items: center; margin: 4px 0; }
.row label { width: 44px; }
.row input[type=range] { flex: 1; margin: 0 8px; }
.row output { width: 32px; text-align: right; font-family: monospace; font-size: 14px; }
.buttons { margin: 10px 0; }
button { font: inherit; padding: 2px 9px; border: 1px solid #888; border-radius: 3px;
  background: #f4f4f4; cursor: pointer; }
button.on { background: #2f4f86; border-color: #2f4f86; color: #fff; }
#zoomLabel { margin-left: 14px; }
#where { margin: 10px 0; line-height: 1.5; }
#file { font-family: monospace; font-size: 12px; word-break: break-all; }
#state { color: #666; }
#state.missing { color: #8a1c1c; font-weight: bold; }
#mapTitle { margin: 14px 0 4px; }
#map { display: block; max-width: 100%; cursor: crosshair; border: 1px solid #999; }
.note { color: #666; font-size: 11px; line-height: 1.5; }
kbd { font-family: monospace; font-size: 11px; border: 1px solid #bbb; border-radius: 2px;
  padding: 0 3px; background: #f7f7f7; }
</style>
)page";

const char kViewerBody[] = R"page(<div id="main">
<div id="stage"><div id="frame"><img id="texture" alt="" hidden><div id="missing" hidden></div></div></div>
<div id="panel">
<div class="row"><label for="light">Light</label><input type="range" id="light" min="0" max="0" value="0"><output id="lightNumber"></output></div>
<div class="row"><label for="view">View</label><input type="range" id="view" min="0" max="0" value="0"><output id="viewNumber"></output></div>
<div class="row" id="timeRow"><label for="time">Time</label><input type="range" id="time" min="0" max="0" value="0"><output id="timeNumber"></output></div>
<div class="buttons"><button type="button" id="play">Play</button><span id="zoomLabel">Zoom</span>
<button type="button" id="zoom1">1&times;</button> <button type="button" id="zoom2">2&times;</button> <button type="button" id="zoomFit">Fit</button></div>
<div id="where"><a id="file" href="#"></a><br><span id="state"></span></div>
<div id="mapTitle"></div>
<canvas id="map" width="1" height="1"></canvas>
<p class="note" id="mapNote"></p>
<p class="note" id="keys"><kbd>&larr;</kbd> <kbd>&rarr;</kbd> light, <kbd>&uarr;</kbd> <kbd>&darr;</kbd> view<span id="timeKeys">,
<kbd>PageUp</kbd> <kbd>PageDown</kbd> time step, <kbd>Space</kbd> the time step before and back</span>.
The address holds the position: bookmark it or send it.</p>
<p class="note" id="counts"></p>
<p class="note" id="serveNote">Values under the cursor, float textures and plots across lights and views need the page served: <code>btf-viewer --serve</code> and the address it prints.</p>
</div>
</div>
)page";

const char kViewerScript[] = R"page(<script>
(function () {
  "use strict";
  var capture = JSON.parse(document.getElementById("capture").textContent);
  var kLights = capture.lights, kViews = capture.views, kTimes = capture.folders.length;
  // Per time step, the pairs (light * views + view) whose texture exists, ascending. The page
  // carries each as a flag per pair in base64 or as the list, whichever is shorter.
  var present = capture.present.map(function (entry) {
    if (typeof entry !== "string") return entry;
    var strBytes = atob(entry), pairs = [];
    for (var i = 0; i < strBytes.length; ++i) {
      var iByte = strBytes.charCodeAt(i);
      for (var b = 0; b < 8; ++b) if ((iByte >> b) & 1) pairs.push(i * 8 + b);
    }
    return pairs;
  });
  var presentSets = present.map(function (pairs) { return new Set(pairs); });
  function byId(id) { return document.getElementById(id); }
  var img = byId("texture"), missing = byId("missing"), link = byId("file"), state = byId("state");
  var map = byId("map"), mapContext = map.getContext("2d");
  var kAxes = ["l", "v", "t"];
  var sliders = { l: byId("light"), v: byId("view"), t: byId("time") };
  var numbers = { l: byId("lightNumber"), v: byId("viewNumber"), t: byId("timeNumber") };
  var kDigits = { l: 3, v: 2, t: 2 };
  var kCounts = { l: kLights, v: kViews, t: kTimes };
  var kTitle = document.title;
  var pos = { l: 0, v: 0, t: 0 };
  var flipFrom = -1;  // the time step Space goes back to, -1 when not flipped
  var zoom = capture.served ? "fit" : "1";  // served, a large texture fits the window at first
  var imageSize = null;  // the last texture that loaded, [width, height]
  var shownUrl = "";
  var player = 0, fragmentTimer = 0;
  // What the served page's own script builds on: called after every move and every new zoom.
  var hooks = { show: [], layout: [] };
  window.btfViewer = {
    capture: capture, hooks: hooks, present: present,
    position: function () { return { l: pos.l, v: pos.v, t: pos.t }; },
    go: function (l, v, t) { go(l, v, t); },
    urlOf: function (l, v, t) { return urlOf(l, v, t); },
    scale: function () { return scale(); },
    setImageSize: function (iWidth, iHeight) { imageSize = [iWidth, iHeight]; applyZoom(); }
  };

  function pad(n, iDigits) {
    var s = String(n);
    while (s.length < iDigits) s = "0" + s;
    return s;
  }
  function has(l, v, t) { return presentSets[t].has(l * kViews + v); }
  function urlOf(l, v, t) {
    return capture.folders[t] + capture.prefix + pad(l, 3) + "_" + pad(v, 2) + ".png";
  }
  function nameOf(url) {
    var s = url.replace(/^\.\//, "");
    try { return decodeURIComponent(s); } catch (e) { return s; }
  }
  function clamp(n, iCount) { return Math.max(0, Math.min(iCount - 1, n)); }

  // Neighbours are loaded ahead and kept, so scrubbing shows each image at once.
  var cache = {}, cacheOrder = [], kCacheSize = 64;
  function preload(l, v, t) {
    if (l < 0 || l >= kLights || v < 0 || v >= kViews || t < 0 || t >= kTimes) return;
    if (!has(l, v, t)) return;
    var url = urlOf(l, v, t), i = cacheOrder.indexOf(url);
    if (i >= 0) cacheOrder.splice(i, 1);
    cacheOrder.push(url);
    if (!cache[url]) {
      var image = new Image();
      image.src = url;
      if (image.decode) image.decode().catch(function () {});
      cache[url] = image;
    }
    while (cacheOrder.length > kCacheSize) delete cache[cacheOrder.shift()];
  }
  function preloadAround() {
    var l = pos.l, v = pos.v, t = pos.t;
    preload(l, v, t);
    preload(l + 1, v, t); preload(l - 1, v, t); preload(l, v + 1, t); preload(l, v - 1, t);
    preload(l, v, t + 1); preload(l, v, t - 1);
    preload(l + 2, v, t); preload(l - 2, v, t); preload((l + 1) % kLights, v, t);
  }

  function scale() {
    if (zoom !== "fit") return Number(zoom);
    if (!imageSize) return 1;
    var stage = byId("stage"), frame = byId("frame");
    var iWidth = stage.clientWidth - 34, plots = byId("plots");
    if (plots) iWidth -= plots.offsetWidth + 20;  // served, the plots sit beside the texture
    var iHeight = window.innerHeight - (frame.getBoundingClientRect().top + window.scrollY) - 20;
    return Math.max(0.05, Math.min(iWidth / imageSize[0], iHeight / imageSize[1]));
  }
  function applyZoom() {
    var s = scale(), size = imageSize || [256, 256];
    var w = Math.round(size[0] * s) + "px", h = Math.round(size[1] * s) + "px";
    img.style.width = w; img.style.height = h;
    missing.style.width = w; missing.style.height = h;
    img.classList.toggle("pixelated", s > 1);
    byId("zoom1").classList.toggle("on", zoom === "1");
    byId("zoom2").classList.toggle("on", zoom === "2");
    byId("zoomFit").classList.toggle("on", zoom === "fit");
    hooks.layout.forEach(function (f) { f(s); });
  }

  function showMissing(strWhy) {
    img.hidden = true;
    missing.hidden = false;
    missing.textContent = "";
    [["strong", "Missing"], ["code", nameOf(shownUrl)], ["span", strWhy]].forEach(function (part) {
      var element = document.createElement(part[0]);
      element.textContent = part[1];
      missing.appendChild(element);
    });
    state.textContent = "missing";
    state.className = "missing";
    applyZoom();
  }
  function showLoaded() {
    missing.hidden = true;
    img.hidden = false;
    imageSize = [img.naturalWidth, img.naturalHeight];
    state.textContent = img.naturalWidth + " \u00d7 " + img.naturalHeight + " texels";
    state.className = "";
    applyZoom();
  }
  img.addEventListener("load", function () {
    if (img.getAttribute("src") === shownUrl) showLoaded();
  });
  img.addEventListener("error", function () {
    if (img.getAttribute("src") === shownUrl) {
      showMissing("could not be loaded: removed or unreadable since the page was written");
    }
  });

  function drawMap() {
    var iCell = map.iCell, iGap = iCell >= 4 ? 1 : 0, t = pos.t, iFound = present[t].length;
    mapContext.fillStyle = "#ffffff";
    mapContext.fillRect(0, 0, map.width, map.height);
    // Lights across, views upwards: the arrow keys move the same way on the map. Cells without
    // a gap are one grey block, so a huge sparse map costs only its textures.
    mapContext.fillStyle = "#dcdad6";
    if (iGap === 0) {
      mapContext.fillRect(0, 0, map.width, map.height);
    } else {
      for (var l = 0; l < kLights; ++l) {
        for (var v = 0; v < kViews; ++v) {
          mapContext.fillRect(l * iCell, (kViews - 1 - v) * iCell, iCell - iGap, iCell - iGap);
        }
      }
    }
    mapContext.fillStyle = "#2f4f86";
    present[t].forEach(function (k) {
      var l = Math.floor(k / kViews), v = k % kViews;
      mapContext.fillRect(l * iCell, (kViews - 1 - v) * iCell, iCell - iGap, iCell - iGap);
    });
    // The shown pair: a ring inside a large cell, where the canvas edge never cuts it; a small
    // cell gets a ring around it and its column and row faintly, so it is found at once.
    var x = pos.l * iCell, y = (kViews - 1 - pos.v) * iCell;
    mapContext.strokeStyle = "#f08c00";
    mapContext.lineWidth = 2;
    if (iCell >= 8) {
      mapContext.strokeRect(x + 1, y + 1, iCell - iGap - 2, iCell - iGap - 2);
    } else {
      mapContext.fillStyle = "rgba(240, 140, 0, 0.35)";
      mapContext.fillRect(x, 0, iCell - iGap, map.height);
      mapContext.fillRect(0, y, map.width, iCell - iGap);
      mapContext.strokeRect(x - 2, y - 2, iCell + 4, iCell + 4);
    }
    var iPairs = kLights * kViews;
    byId("mapTitle").textContent = (capture.timeSteps ? "Time " + pad(t, 2) + ": " : "") +
        iFound + " of " + iPairs + " textures" +
        (iFound < iPairs ? ", " + (iPairs - iFound) + " missing" : "");
  }

  function writeFragment() {
    // Written once scrubbing pauses: browsers throttle a flood of history calls.
    clearTimeout(fragmentTimer);
    fragmentTimer = setTimeout(function () {
      var strFragment = "#l=" + pos.l + "&v=" + pos.v + "&t=" + pos.t;
      if (location.hash === strFragment) return;
      try {
        history.replaceState(null, "", strFragment);
      } catch (e) {
        location.replace(strFragment);
      }
    }, 120);
  }
  function readFragment() {
    var parts = {};
    location.hash.replace(/^#/, "").split("&").forEach(function (strPart) {
      var i = strPart.indexOf("=");
      if (i > 0) parts[strPart.slice(0, i)] = strPart.slice(i + 1);
    });
    var wanted = {};
    kAxes.forEach(function (axis) {
      wanted[axis] = /^[0-9]+$/.test(parts[axis] || "") ? parseInt(parts[axis], 10) : pos[axis];
    });
    return wanted;
  }

  function show() {
    var l = pos.l, v = pos.v, t = pos.t;
    kAxes.forEach(function (axis) {
      sliders[axis].value = pos[axis];
      numbers[axis].textContent = pad(pos[axis], kDigits[axis]);
    });
    shownUrl = urlOf(l, v, t);
    link.href = shownUrl;
    link.textContent = nameOf(shownUrl);
    document.title = kTitle + " - light " + pad(l, 3) + ", view " + pad(v, 2) +
        (capture.timeSteps ? ", time " + pad(t, 2) : "");
    if (!has(l, v, t)) {
      showMissing("no such texture when the page was written");
    } else if (img.getAttribute("src") !== shownUrl) {
      state.textContent = "loading\u2026";
      state.className = "";
      img.src = shownUrl;  // the last texture stays in view until this one is there
    } else if (img.complete) {
      if (img.naturalWidth > 0) {
        showLoaded();
      } else {
        showMissing("could not be loaded: removed or unreadable since the page was written");
      }
    }
    drawMap();
    writeFragment();
    preloadAround();
    hooks.show.forEach(function (f) { f(pos); });
  }
  function go(l, v, t, bKeepFlip) {
    if (!bKeepFlip && t !== pos.t) flipFrom = -1;
    pos = { l: clamp(l, kLights), v: clamp(v, kViews), t: clamp(t, kTimes) };
    show();
  }
  // Space: to the time step before and back again, to watch what changed.
  function flip() {
    if (flipFrom >= 0) {
      var t = flipFrom;
      flipFrom = -1;
      go(pos.l, pos.v, t, true);
    } else if (pos.t > 0) {
      flipFrom = pos.t;
      go(pos.l, pos.v, pos.t - 1, true);
    }
  }

  function setPlaying(bPlay) {
    clearInterval(player);
    player = bPlay ? setInterval(function () {
      go((pos.l + 1) % kLights, pos.v, pos.t, true);
    }, 250) : 0;
    byId("play").textContent = bPlay ? "Pause" : "Play";
    byId("play").classList.toggle("on", bPlay);
  }

  kAxes.forEach(function (axis) {
    sliders[axis].max = kCounts[axis] - 1;
    sliders[axis].addEventListener("input", function () {
      var wanted = { l: pos.l, v: pos.v, t: pos.t };
      wanted[axis] = Number(sliders[axis].value);
      go(wanted.l, wanted.v, wanted.t);
    });
  });
  function onButton(id, action) {
    byId(id).addEventListener("click", function () {
      action();
      byId(id).blur();  // so Space stays the flip and does not press the button again
    });
  }
  onButton("play", function () { setPlaying(!player); });
  onButton("zoom1", function () { zoom = "1"; applyZoom(); });
  onButton("zoom2", function () { zoom = "2"; applyZoom(); });
  onButton("zoomFit", function () { zoom = "fit"; applyZoom(); });
  window.addEventListener("resize", function () { if (zoom === "fit") applyZoom(); });

  document.addEventListener("keydown", function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;  // leave the browser's own shortcuts alone
    switch (e.key) {
      case "ArrowLeft": go(pos.l - 1, pos.v, pos.t); break;
      case "ArrowRight": go(pos.l + 1, pos.v, pos.t); break;
      case "ArrowUp": go(pos.l, pos.v + 1, pos.t); break;
      case "ArrowDown": go(pos.l, pos.v - 1, pos.t); break;
      case "PageUp": go(pos.l, pos.v, pos.t + 1); break;
      case "PageDown": go(pos.l, pos.v, pos.t - 1); break;
      case " ": case "Spacebar": flip(); break;
      default: return;
    }
    e.preventDefault();  // also keeps a focused slider from moving a second time
  }, true);

  map.iCell = Math.max(2, Math.min(24, Math.floor(320 / Math.max(kLights, kViews))));
  map.width = kLights * map.iCell;
  map.height = kViews * map.iCell;
  function pairAt(e) {
    // In canvas pixels: a map wider than the panel is shown scaled down.
    var box = map.getBoundingClientRect(), dScale = map.width / map.clientWidth;
    var x = (e.clientX - box.left - map.clientLeft) * dScale;
    var y = (e.clientY - box.top - map.clientTop) * dScale;
    return { l: clamp(Math.floor(x / map.iCell), kLights),
             v: clamp(kViews - 1 - Math.floor(y / map.iCell), kViews) };
  }
  map.addEventListener("click", function (e) {
    var pair = pairAt(e);
    go(pair.l, pair.v, pos.t);
  });
  map.addEventListener("mousemove", function (e) {
    var pair = pairAt(e);
    map.title = "Light " + pad(pair.l, 3) + ", view " + pad(pair.v, 2) +
        (has(pair.l, pair.v, pos.t) ? "" : ": missing");
  });
  byId("mapNote").textContent = "Lights " + pad(0, 3) + " to " + pad(kLights - 1, 3) +
      " from left to right, views " + pad(0, 2) + " to " + pad(kViews - 1, 2) +
      " from bottom to top; filled where the texture exists. A click goes there.";

  var iTextures = 0;
  for (var t = 0; t < kTimes; ++t) iTextures += present[t].length;
  var iAll = kLights * kViews * kTimes;
  byId("counts").textContent = iTextures + " textures of " + kLights + " lights \u00d7 " +
      kViews + " views" + (capture.timeSteps ? " \u00d7 " + kTimes + " time steps" : "") + ", " +
      (iAll - iTextures) + " missing.";
  if (!capture.timeSteps) {
    byId("timeRow").hidden = true;
    byId("timeKeys").hidden = true;
  }

  // Start at the fragment's position, else at the first texture that exists.
  var first = null;
  for (var ft = 0; ft < kTimes && !first; ++ft) {
    if (present[ft].length) {
      first = { l: Math.floor(present[ft][0] / kViews), v: present[ft][0] % kViews, t: ft };
    }
  }
  pos = first || pos;
  var wanted = readFragment();
  window.addEventListener("hashchange", function () {
    var fragment = readFragment();
    go(fragment.l, fragment.v, fragment.t);
  });
  go(wanted.l, wanted.v, wanted.t);
})();
</script>
)page";

// Served only: float textures on a canvas, the value under the cursor, a texel's values across
// the capture from /texel, A/B, and the views' directions. It builds on window.btfViewer.
const char kServedStyle[] = R"page(<style>
#serveNote { display: none; }
#floats { display: none; }
#frame.values #texture, #frame.values #missing { display: none !important; }
#frame.values #floats { display: block; image-rendering: pixelated; cursor: crosshair; }
#texture { cursor: crosshair; }
#stage { white-space: nowrap; }
#plots { display: inline-block; vertical-align: top; margin-left: 16px; white-space: normal; }
#plots canvas { display: block; background: #fff; border: 1px solid #999; margin-bottom: 8px; }
#plotNote { max-width: 420px; }
.values .row label { width: 70px; }
#readout { font-family: monospace; font-size: 12px; line-height: 1.5; white-space: pre; }
#scaleBar { display: block; margin: 4px 0; border: 1px solid #999; }
#direction { font-size: 12px; }
#polar { display: block; margin: 6px 0; }
</style>
)page";

const char kServedScript[] = R"page(<script>
(function () {
  "use strict";
  var viewer = window.btfViewer, capture = viewer.capture;
  var kViews = capture.views;
  function byId(id) { return document.getElementById(id); }
  function pad(n, iDigits) { var s = String(n); while (s.length < iDigits) s = "0" + s; return s; }
  var floatSets = capture.floats.map(function (entry) {
    if (typeof entry !== "string") return new Set(entry);
    var strBytes = atob(entry), set = new Set();
    for (var i = 0; i < strBytes.length; ++i) {
      for (var b = 0; b < 8; ++b) if ((strBytes.charCodeAt(i) >> b) & 1) set.add(i * 8 + b);
    }
    return set;
  });
  function hasFloat(l, v, t) { return t < floatSets.length && floatSets[t].has(l * kViews + v); }
  function floatUrl(l, v, t) { return viewer.urlOf(l, v, t).replace(/\.png$/, ".float"); }

  var panel = document.createElement("div");
  panel.className = "values";
  panel.innerHTML =
      '<div id="direction"></div><canvas id="polar" width="150" height="150" hidden></canvas>' +
      '<div class="row"><label for="exposure">Exposure</label>' +
      '<input type="range" id="exposure" min="-10" max="10" step="0.5" value="0">' +
      '<output id="exposureStops"></output></div>' +
      '<div class="row"><label for="display">Display</label><select id="display">' +
      '<option value="srgb">sRGB</option><option value="linear">linear</option>' +
      '<option value="false">false colour</option></select></div>' +
      '<canvas id="scaleBar" width="300" height="14" hidden></canvas>' +
      '<div class="note" id="scaleText" hidden></div>' +
      '<div class="buttons"><button type="button" id="pinA">Pin A</button> ' +
      '<button type="button" id="flipAB">Flip A/B</button> ' +
      '<button type="button" id="diffAB">|A\u2212B|</button></div>' +
      '<div class="note" id="abState"></div>' +
      '<div id="readout">Move over the texture for its values; click for its plot.</div>' +
      '<p class="note"><kbd>A</kbd> pins the shown texture as A, <kbd>X</kbd> flips to A and ' +
      'back, <kbd>D</kbd> shows |A\u2212B|; <kbd>+</kbd> <kbd>\u2212</kbd> exposure.</p>';
  byId("panel").insertBefore(panel, byId("where"));
  var plots = document.createElement("div");
  plots.id = "plots";
  plots.innerHTML = '<canvas id="plotLights" width="420" height="240"></canvas>' +
      '<canvas id="plotMap" width="420" height="200"></canvas><p class="note" id="plotNote">' +
      'Click a texel: its reflectance against the light for the shown view, and as a light ' +
      '\u00d7 view map of the shown time step.</p>';
  byId("stage").appendChild(plots);
  var canvas = document.createElement("canvas");
  canvas.id = "floats";
  byId("frame").appendChild(canvas);
  var context = canvas.getContext("2d");
  var img = byId("texture"), readout = byId("readout");

  // What is shown, for the readout and for tests: the float texture and the 8-bit one.
  var state = {
    floats: null, edge: 0, bytes: null, bytesEdge: 0, key: "", a: null, flipped: false,
    diff: false, diffMax: 0, plot: null
  };
  viewer.state = state;

  // Float textures are fetched whole, the last few kept.
  var cache = {}, cacheOrder = [];
  function fetchFloats(url) {
    if (cache[url]) return cache[url];
    var promise = fetch(url).then(function (response) {
      if (!response.ok) throw new Error(response.status + " " + response.statusText);
      return response.arrayBuffer();
    }).then(function (buffer) {
      var values = new Float32Array(buffer), edge = Math.round(Math.sqrt(values.length / 3));
      if (edge * edge * 3 !== values.length) throw new Error("not N \u00d7 N texels of RGB");
      return { values: values, edge: edge };
    });
    cache[url] = promise;
    cacheOrder.push(url);
    while (cacheOrder.length > 12) delete cache[cacheOrder.shift()];
    promise.catch(function () { delete cache[url]; });
    return promise;
  }

  function stops() { return Number(byId("exposure").value); }
  function mode() { return byId("display").value; }
  function srgb(x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * Math.pow(x, 1 / 2.4) - 0.055; }
  function toByte(x) { return x >= 1 ? 255 : x > 0 ? Math.round(x * 255) : 0; }
  // False colour: dark blue through green to yellow and white, at 0 .. 1 of the scale.
  var kRamp = [[0, 0, 48], [40, 30, 150], [0, 140, 200], [40, 190, 90], [230, 220, 40],
               [255, 255, 255]];
  function ramp(x) {
    if (!(x > 0)) return kRamp[0];
    if (x >= 1) return kRamp[kRamp.length - 1];
    var f = x * (kRamp.length - 1), k = Math.floor(f), w = f - k;
    return [0, 1, 2].map(function (c) {
      return Math.round(kRamp[k][c] + (kRamp[k + 1][c] - kRamp[k][c]) * w);
    });
  }
  function luminance(r, g, b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

  function draw() {
    var shown = state.flipped && state.a ? state.a : state;
    if (!shown.floats) return;
    var edge = shown.edge, values = shown.floats, gain = Math.pow(2, stops()), how = mode();
    var other = state.diff && state.a && state.a.edge === state.edge && state.floats ? state.a : null;
    if (canvas.width !== edge) { canvas.width = edge; canvas.height = edge; }
    var image = context.createImageData(edge, edge), px = image.data, diffMax = 0;
    for (var n = 0, k = 0; n < edge * edge; ++n, k += 3) {
      var r = values[k], g = values[k + 1], b = values[k + 2];
      if (other) {
        r = Math.abs(state.floats[k] - other.floats[k]);
        g = Math.abs(state.floats[k + 1] - other.floats[k + 1]);
        b = Math.abs(state.floats[k + 2] - other.floats[k + 2]);
        var dMax = Math.max(r, g, b);
        if (dMax > diffMax) diffMax = dMax;
      }
      var rgb;
      if (other || how === "false") {
        rgb = ramp(luminance(r, g, b) * gain);
      } else if (how === "linear") {
        rgb = [toByte(r * gain), toByte(g * gain), toByte(b * gain)];
      } else {
        rgb = [toByte(srgb(r * gain)), toByte(srgb(g * gain)), toByte(srgb(b * gain))];
      }
      if (r !== r || g !== g || b !== b) rgb = [255, 0, 255];  // NaN shows magenta
      px[4 * n] = rgb[0]; px[4 * n + 1] = rgb[1]; px[4 * n + 2] = rgb[2]; px[4 * n + 3] = 255;
    }
    state.diffMax = diffMax;
    context.putImageData(image, 0, 0);
    drawScale(!!other || how === "false", gain);
    byId("abState").textContent = !state.a ? "No A pinned." :
        "A: " + nameOfPair(state.a) + (state.flipped ? " \u2014 showing A" : "") +
        (other ? " \u2014 |A\u2212B| in false colour, largest " + diffMax.toPrecision(4) : "");
  }
  function nameOfPair(p) {
    return "light " + pad(p.l, 3) + ", view " + pad(p.v, 2) +
        (capture.timeSteps ? ", time " + pad(p.t, 2) : "");
  }
  function drawScale(bShown, gain) {
    var bar = byId("scaleBar"), text = byId("scaleText");
    bar.hidden = !bShown;
    text.hidden = !bShown;
    if (!bShown) return;
    var c = bar.getContext("2d");
    for (var x = 0; x < bar.width; ++x) {
      var rgb = ramp(x / (bar.width - 1));
      c.fillStyle = "rgb(" + rgb.join(",") + ")";
      c.fillRect(x, 0, 1, bar.height);
    }
    text.textContent = "luminance 0 at the left to " + (1 / gain).toPrecision(4) +
        " at the right (white: that and above; magenta: not a number)";
  }
  function layout(s) {
    var edge = state.edge || state.bytesEdge;
    if (!edge) return;
    canvas.style.width = Math.round(edge * s) + "px";
    canvas.style.height = Math.round(edge * s) + "px";
  }

  // The 8-bit texture's bytes, read from the image the page shows.
  function readBytes() {
    state.bytes = null;
    if (!img.complete || !img.naturalWidth || img.getAttribute("src") !== state.pngUrl) return;
    var c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    var c2 = c.getContext("2d");
    c2.drawImage(img, 0, 0);
    state.bytes = c2.getImageData(0, 0, c.width, c.height).data;
    state.bytesEdge = c.width;
  }
  img.addEventListener("load", readBytes);

  function onShow(pos) {
    var key = pos.l + "," + pos.v + "," + pos.t;
    state.pngUrl = viewer.urlOf(pos.l, pos.v, pos.t);
    readBytes();
    showDirection(pos.v);
    if (!hasFloat(pos.l, pos.v, pos.t)) {
      state.key = key;
      state.floats = null;
      state.edge = 0;
      byId("frame").classList.remove("values");
      return;
    }
    byId("frame").classList.add("values");
    fetchFloats(floatUrl(pos.l, pos.v, pos.t)).then(function (texture) {
      var now = viewer.position();
      if (now.l + "," + now.v + "," + now.t !== key) return;  // moved on meanwhile
      state.key = key;
      state.floats = texture.values;
      state.edge = texture.edge;
      state.pos = now;
      var stateLine = byId("state");
      stateLine.textContent = texture.edge + " \u00d7 " + texture.edge + " texels, float";
      stateLine.className = "";
      viewer.setImageSize(texture.edge, texture.edge);
      draw();
    }, function (error) {
      byId("frame").classList.remove("values");
      byId("state").textContent = "float texture could not be loaded: " + error.message;
      byId("state").className = "missing";
    });
  }
  viewer.hooks.show.push(onShow);
  viewer.hooks.layout.push(layout);

  // The texel under the pointer, from whichever of the canvas and the image shows.
  function texelAt(e) {
    var element = e.currentTarget, box = element.getBoundingClientRect();
    var edge = element === canvas ? state.edge : img.naturalWidth;
    if (!edge || box.width <= 0) return null;
    var j = Math.floor((e.clientX - box.left) / box.width * edge);
    var i = Math.floor((e.clientY - box.top) / box.height * edge);
    if (i < 0 || j < 0 || i >= edge || j >= edge) return null;
    return { i: i, j: j };
  }
  function formatValue(x) { return x !== x || !isFinite(x) ? String(x) : x.toPrecision(7); }
  function showReadout(texel) {
    var lines = ["texel (i " + texel.i + ", j " + texel.j + ")"], values = null, bytes = null;
    if (state.bytes && texel.i < state.bytesEdge && texel.j < state.bytesEdge) {
      var n = (texel.i * state.bytesEdge + texel.j) * 4;
      bytes = [state.bytes[n], state.bytes[n + 1], state.bytes[n + 2]];
      lines.push("8-bit  R " + bytes[0] + "  G " + bytes[1] + "  B " + bytes[2]);
    } else {
      lines.push("8-bit  (no PNG)");
    }
    if (state.floats && texel.i < state.edge && texel.j < state.edge) {
      var k = (texel.i * state.edge + texel.j) * 3;
      values = [state.floats[k], state.floats[k + 1], state.floats[k + 2]];
      lines.push("float  R " + formatValue(values[0]) + "  G " + formatValue(values[1]) +
                 "  B " + formatValue(values[2]));
    } else {
      lines.push("float  (no float texture)");
    }
    readout.textContent = lines.join("\n");
    readout.dataset.texel = JSON.stringify({ i: texel.i, j: texel.j, bytes: bytes,
                                             floats: values && values.map(String) });
  }
  [canvas, img].forEach(function (element) {
    element.addEventListener("mousemove", function (e) {
      var texel = texelAt(e);
      if (texel) showReadout(texel);
    });
    element.addEventListener("click", function (e) {
      var texel = texelAt(e);
      if (texel) plotTexel(texel.i, texel.j);
    });
  });

  function plotTexel(i, j) {
    var pos = viewer.position(), note = byId("plotNote");
    note.textContent = "Texel (i " + i + ", j " + j + "): loading\u2026";
    fetch("texel?t=" + pos.t + "&i=" + i + "&j=" + j).then(function (response) {
      return response.json();
    }).then(function (answer) {
      // Nine digits give each float back exactly, as a float: Math.fround drops the rest.
      var values = (answer.values || []).map(function (texel) {
        return texel && texel.map(function (x) { return Math.fround(Number(x)); });
      });
      state.plot = { i: i, j: j, t: pos.t, view: pos.v, lights: answer.lights,
                     views: answer.views, values: values, points: [] };
      for (var l = 0; l < answer.lights; ++l) {
        var texel = values[l * answer.views + pos.v];
        if (texel) state.plot.points.push([l, texel[0], texel[1], texel[2]]);
      }
      drawPlots();
      note.textContent = answer.note ? answer.note :
          "Texel (i " + i + ", j " + j + ") of time step " + pad(pos.t, 2) + ": above, R, G and " +
          "B against the light for view " + pad(pos.v, 2) + "; below, its luminance for every " +
          "light (across) and view (upwards), the shown view framed.";
    }, function (error) {
      note.textContent = "The values could not be fetched: " + error.message;
    });
  }

  function drawPlots() {
    var plot = state.plot;
    if (!plot) return;
    var c = byId("plotLights"), g = c.getContext("2d"), w = c.width, h = c.height;
    var left = 52, right = 10, top = 18, bottom = 26, maxValue = 0;
    plot.points.forEach(function (p) {
      for (var k = 1; k < 4; ++k) if (isFinite(p[k]) && p[k] > maxValue) maxValue = p[k];
    });
    if (!(maxValue > 0)) maxValue = 1;
    g.fillStyle = "#fff"; g.fillRect(0, 0, w, h);
    g.strokeStyle = "#888"; g.lineWidth = 1;
    g.strokeRect(left, top, w - left - right, h - top - bottom);
    g.fillStyle = "#222"; g.font = "11px sans-serif";
    g.fillText("view " + pad(plot.view, 2) + ", texel (" + plot.i + ", " + plot.j + ")", left, 12);
    g.fillText(maxValue.toPrecision(3), 4, top + 8);
    g.fillText("0", 4, h - bottom);
    g.fillText("light 0", left, h - 8);
    g.fillText(String(plot.lights - 1), w - right - 20, h - 8);
    var xOf = function (l) {
      return left + (plot.lights > 1 ? l / (plot.lights - 1) : 0.5) * (w - left - right);
    };
    var yOf = function (x) {
      return top + (1 - Math.max(0, Math.min(1, x / maxValue))) * (h - top - bottom);
    };
    ["#d03030", "#20a040", "#3050d0"].forEach(function (colour, k) {
      g.strokeStyle = colour; g.fillStyle = colour; g.beginPath();
      plot.points.forEach(function (p, n) {
        if (n === 0) g.moveTo(xOf(p[0]), yOf(p[k + 1])); else g.lineTo(xOf(p[0]), yOf(p[k + 1]));
      });
      g.stroke();
      plot.points.forEach(function (p) { g.fillRect(xOf(p[0]) - 2, yOf(p[k + 1]) - 2, 4, 4); });
    });
    // The light x view map: luminance in false colour from the smallest to the largest.
    var m = byId("plotMap"), mg = m.getContext("2d"), mapMin = Infinity, mapMax = -Infinity;
    plot.values.forEach(function (texel) {
      var y = texel && luminance(texel[0], texel[1], texel[2]);
      if (texel && isFinite(y)) { mapMin = Math.min(mapMin, y); mapMax = Math.max(mapMax, y); }
    });
    if (!(mapMax > mapMin)) { mapMin = isFinite(mapMin) ? mapMin - 0.5 : 0; mapMax = mapMin + 1; }
    mg.fillStyle = "#fff"; mg.fillRect(0, 0, m.width, m.height);
    var cw = (m.width - 20) / plot.lights, ch = (m.height - 30) / plot.views;
    for (var l = 0; l < plot.lights; ++l) {
      for (var v = 0; v < plot.views; ++v) {
        var texel = plot.values[l * plot.views + v];
        var rgb = texel ? ramp((luminance(texel[0], texel[1], texel[2]) - mapMin) /
                               (mapMax - mapMin)) : [220, 218, 214];
        mg.fillStyle = "rgb(" + rgb.join(",") + ")";
        mg.fillRect(10 + l * cw, 10 + (plot.views - 1 - v) * ch, Math.max(1, cw - 1),
                    Math.max(1, ch - 1));
      }
    }
    mg.strokeStyle = "#f08c00"; mg.lineWidth = 2;
    mg.strokeRect(10, 10 + (plot.views - 1 - plot.view) * ch, plot.lights * cw, ch);
    mg.fillStyle = "#222"; mg.font = "11px sans-serif";
    mg.fillText("lights across, views upwards; luminance " + mapMin.toPrecision(3) +
                " (dark blue) to " + mapMax.toPrecision(3) + " (white)", 10, m.height - 6);
  }

  // The views' directions, when the page was served with --points.
  function showDirection(v) {
    var directions = capture.directions;
    if (!directions) return;
    var d = directions[v];
    byId("direction").textContent = "View " + pad(v, 2) + ": " + (d ?
        "zenith " + d[0].toFixed(1) + "\u00b0, azimuth " + d[1].toFixed(1) + "\u00b0" :
        "direction unknown");
    var polar = byId("polar"), g = polar.getContext("2d"), r = polar.width / 2 - 8;
    var cx = polar.width / 2, cy = polar.height / 2;
    polar.hidden = false;
    g.clearRect(0, 0, polar.width, polar.height);
    g.strokeStyle = "#bbb";
    [30, 60, 90].forEach(function (z) { g.beginPath(); g.arc(cx, cy, r * z / 90, 0, 2 * Math.PI); g.stroke(); });
    directions.forEach(function (dv, n) {
      if (!dv) return;
      var a = dv[1] * Math.PI / 180, rr = r * dv[0] / 90;
      g.fillStyle = n === v ? "#f08c00" : "#2f4f86";
      var size = n === v ? 4 : 2.5;
      g.beginPath(); g.arc(cx + rr * Math.cos(a), cy - rr * Math.sin(a), size, 0, 2 * Math.PI);
      g.fill();
    });
  }

  function pinA() {
    if (!state.floats) return;
    state.a = { floats: state.floats, edge: state.edge, l: state.pos.l, v: state.pos.v,
                t: state.pos.t };
    state.flipped = false;
    draw();
  }
  byId("pinA").addEventListener("click", function () { pinA(); this.blur(); });
  byId("flipAB").addEventListener("click", function () { state.flipped = !state.flipped; draw(); this.blur(); });
  byId("diffAB").addEventListener("click", function () { state.diff = !state.diff; draw(); this.blur(); });
  byId("exposure").addEventListener("input", function () { updateExposure(); draw(); });
  byId("display").addEventListener("change", function () { draw(); this.blur(); });
  function updateExposure() {
    var s = stops();
    byId("exposureStops").textContent = (s > 0 ? "+" : "") + s;
  }
  updateExposure();
  document.addEventListener("keydown", function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    var slider = byId("exposure");
    switch (e.key) {
      case "a": case "A": pinA(); break;
      case "x": case "X": state.flipped = !state.flipped; draw(); break;
      case "d": case "D": state.diff = !state.diff; draw(); break;
      case "+": slider.value = Number(slider.value) + 0.5; updateExposure(); draw(); break;
      case "-": slider.value = Number(slider.value) - 0.5; updateExposure(); draw(); break;
      default: return;
    }
    e.preventDefault();
  });
  viewer.draw = draw;
  onShow(viewer.position());
})();
</script>
)page";
