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
    pairName: function (strFormat, l, v) { return pairName(strFormat, l, v); },
    scale: function () { return scale(); },
    setImageSize: function (iWidth, iHeight) { imageSize = [iWidth, iHeight]; applyZoom(); }
  };

  function pad(n, iDigits) {
    var s = String(n);
    while (s.length < iDigits) s = "0" + s;
    return s;
  }
  function has(l, v, t) { return presentSets[t].has(l * kViews + v); }
  // A texture's name from the pattern the page carries: printf's "%0Nd", the light, then the view.
  function pairName(strFormat, l, v) {
    var numbers = [l, v], k = 0;
    return strFormat.replace(/%0(\d+)d/g, function (strSpec, strDigits) {
      return pad(numbers[k++], Number(strDigits));
    });
  }
  function urlOf(l, v, t) { return capture.folders[t] + pairName(capture.names.png, l, v); }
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
