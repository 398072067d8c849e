/*
 * Holds the fixed text of the page as raw string literals, which the delimiter "page" lets contain
 * quotes and parentheses unescaped. FormatViewerPage puts kViewerStyle and, for a served page,
 * kServedStyle into the head, then kViewerBody after the heading and before the data and scripts.
 * The styles find their elements by the ids in the body, so an id has to change in both;
 * kServedStyle also names ids the body does not hold, such as floats, plots and readout. The
 * include is needed for linking: without the header's extern declarations these const arrays would
 * be local to this unit.
 */
#include "page_template.h"

// The page must work opened from disk in any browser: one file, nothing fetched but the
// textures themselves as <img>, and a plain inline script (viewer.js: no modules, no fetch or
// XHR, which file:// pages may not use). These parts are ASCII, as the escaped heading is.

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

// The controls start without any data: each slider runs from 0 to 0 and the image has no src, so
// the markup is the same for every capture. Both #texture and #missing start hidden, and #missing
// stays so only because the [hidden] rule is !important; its own display: flex would otherwise
// show it. Arrows and multiplication signs are written as entities to keep the text ASCII. The
// tests look for the img and the range inputs literally, with type before id, so the order of
// those attributes matters. The last two closing tags end #panel and #main.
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

// Served only: the style of float textures on a canvas, the value under the cursor, a texel's
// values across the capture from /texel, A/B, and the views' directions.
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
