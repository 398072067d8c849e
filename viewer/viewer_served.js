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
  function floatUrl(l, v, t) {
    return capture.folders[t] + viewer.pairName(capture.names.float, l, v);
  }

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
