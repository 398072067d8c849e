(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("report").textContent);
  var nL = data.lights, nV = data.views, nT = data.timeSteps;
  var cell = Math.max(4, Math.min(24, Math.floor(480 / Math.max(nL, nV, 1))));
  // Viridis, from dark blue through green to yellow.
  var stops = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];
  function colour(f) {
    f = Math.max(0, Math.min(1, f)) * (stops.length - 1);
    var i = Math.min(stops.length - 2, Math.floor(f)), w = f - i, a = stops[i], b = stops[i + 1];
    return "rgb(" + [0, 1, 2].map(function (k) {
      return Math.round(a[k] + (b[k] - a[k]) * w);
    }).join(",") + ")";
  }
  function format(stat, value) {
    if (value === null) return "not known";
    return stat.share ? (100 * value).toPrecision(3) + " %" : value.toPrecision(4);
  }
  function index(t, l, v) { return (t * nL + l) * nV + v; }
  function pad(n, d) { n = String(n); while (n.length < d) n = "0" + n; return n; }
  function link(t, l, v) {
    return data.viewer + "#l=" + l + "&v=" + v + (data.showTime ? "&t=" + t : "");
  }
  var host = document.getElementById("heatmaps");
  data.stats.forEach(function (stat) {
    // One scale for all time steps. Reflectance from 0 to the white reference's 1, so one
    // clipped pair does not wash out the others; a share from 0 to the largest value, or to the
    // limit when that is larger.
    var top = stat.share ? (stat.limit === null ? 0 : stat.limit) : 1;
    if (stat.share) {
      stat.values.forEach(function (value) { if (value !== null && value > top) top = value; });
    }
    if (!(top > 0)) top = 0.01;
    var section = document.createElement("div");
    section.className = "statistic";
    section.dataset.stat = stat.key;
    var title = document.createElement("h3");
    title.textContent = stat.name;
    section.appendChild(title);
    var row = document.createElement("div");
    row.className = "stat";
    for (var t = 0; t < nT; ++t) {
      var box = document.createElement("div");
      box.className = "map";
      var label = document.createElement("div");
      label.textContent = data.showTime ? "Time step " + pad(t, 2) : "Textures";
      box.appendChild(label);
      var canvas = document.createElement("canvas");
      canvas.width = nV * cell;
      canvas.height = nL * cell;
      canvas.dataset.stat = stat.key;
      canvas.dataset.time = t;
      canvas.dataset.cell = cell;
      var g = canvas.getContext("2d");
      for (var l = 0; l < nL; ++l) {
        for (var v = 0; v < nV; ++v) {
          var n = index(t, l, v), x = v * cell, y = l * cell;
          if (data.state[n] === "0") {
            g.fillStyle = "#bdbab5";
            g.fillRect(x, y, cell, cell);
            g.strokeStyle = "#8a8782";
            g.beginPath();
            g.moveTo(x, y);
            g.lineTo(x + cell, y + cell);
            g.moveTo(x + cell, y);
            g.lineTo(x, y + cell);
            g.stroke();
          } else if (stat.values[n] === null) {
            g.fillStyle = "#ffffff";
            g.fillRect(x, y, cell, cell);
          } else {
            g.fillStyle = colour(stat.values[n] / top);
            g.fillRect(x, y, cell, cell);
          }
          if (data.flagged[n] === "1") {
            g.strokeStyle = "#e0201b";
            g.lineWidth = 2;
            g.strokeRect(x + 1, y + 1, cell - 2, cell - 2);
            g.lineWidth = 1;
          }
        }
      }
      (function (canvas, t) {
        function at(event) {
          var box = canvas.getBoundingClientRect();
          var v = Math.floor((event.clientX - box.left) / cell);
          var l = Math.floor((event.clientY - box.top) / cell);
          return l >= 0 && l < nL && v >= 0 && v < nV ? {l: l, v: v} : null;
        }
        canvas.addEventListener("mousemove", function (event) {
          var p = at(event);
          if (!p) return;
          var n = index(t, p.l, p.v);
          canvas.title = "light " + pad(p.l, 3) + ", view " + pad(p.v, 2) + ": " +
              (data.state[n] === "0" ? "missing" : format(stat, stat.values[n])) +
              (data.flagged[n] === "1" ? " (flagged)" : "");
        });
        canvas.addEventListener("click", function (event) {
          var p = at(event);
          if (p) location.href = link(t, p.l, p.v);
        });
      })(canvas, t);
      box.appendChild(canvas);
      row.appendChild(box);
    }
    var legend = document.createElement("div");
    legend.className = "legend";
    var scale = document.createElement("canvas");
    scale.width = 200;
    scale.height = 12;
    var gs = scale.getContext("2d");
    for (var i = 0; i < 200; ++i) {
      gs.fillStyle = colour(i / 199);
      gs.fillRect(i, 0, 1, 12);
    }
    var caption = document.createElement("div");
    caption.textContent = stat.share ? "share of the texels" : "reflectance";
    var ends = document.createElement("div");
    ends.className = "scale";
    ends.innerHTML = "<span></span><span></span>";
    ends.children[0].textContent = format(stat, 0);
    ends.children[1].textContent = (stat.share ? "" : "\u2265 ") + format(stat, top) +
        (stat.limit !== null ? " (limit " + format(stat, stat.limit) + ")" : "");
    legend.appendChild(caption);
    legend.appendChild(scale);
    legend.appendChild(ends);
    row.appendChild(legend);
    section.appendChild(row);
    host.appendChild(section);
  });
  document.body.dataset.drawn = "yes";
})();
