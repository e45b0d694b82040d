// Charts on the shared time axis: mounting any chart, showing one window of
// time on all of them together, their axes, the state strip and the rows
// of markers.

function chartWidth(container) {
  return Math.max(280, Math.floor(container.getBoundingClientRect().width || root.clientWidth - 48));
}

// What part of the time axis is shown, in the toolbar.
const windowText = el('span', { class: 'window' }, `showing all ${endS.toFixed(6)} s`);

// Every time chart shows the same window; those that draw it from data of
// their own (counters, rates) are given it first. A drag across any chart,
// a double-click, a journey's link and the toolbar all come here.
const timeEntries = [];
let settingWindow = false;
function setWindow(min, max) {
  if (settingWindow) return;
  settingWindow = true;
  api.zoom = { min, max };
  for (const c of timeEntries) {
    if (c.windowed) c.uplot.setData(c.windowed(min, max), false);
    c.uplot.setScale('x', { min, max });
  }
  settingWindow = false;
  const all = min <= 0 && max >= endS;
  windowText.textContent = all ? `showing all ${endS.toFixed(6)} s`
    : `showing ${timeText(min, max - min)} – ${timeText(max, max - min)} of ${endS.toFixed(6)} s`;
}

function followScale(u, key) {
  if (key !== 'x' || settingWindow) return;
  const { min, max } = u.scales.x;
  if (api.zoom && api.zoom.min === min && api.zoom.max === max) return;
  setWindow(min, max);
}

// Ticks in seconds, milliseconds or microseconds as the window shown is
// long, with as many decimals as the step between ticks needs.
function timeUnit(span) {
  if (span >= 5) return [1, 's'];
  if (span >= 5e-3) return [1e3, 'ms'];
  return [1e6, 'µs'];
}
function timeText(s, span, step) {
  const [k, unit] = timeUnit(span);
  const decimals = Math.min(6, Math.max(0, -Math.floor(Math.log10((step || span / 10) * k) + 1e-9)));
  return `${(s * k).toFixed(decimals)} ${unit}`;
}
function timeTicks(u, splits, axis, space, incr) {
  const span = u.scales.x.max - u.scales.x.min;
  return splits.map((v) => timeText(v, span, incr));
}

// Plots stacked in one group share the time axis drawn under the last.
const plotPadding = [6, 28, 2, 0];
const yAxisSize = 76;

function mountChart(container, { kind, name, title, note, options, data, time, windowed, extra }) {
  const box = el('div', { class: 'chart', 'data-chart': `${kind}:${name}` });
  const readout = el('span', { class: 'readout' });
  const noteEl = note !== undefined ? el('span', { class: 'note' }, note) : null;
  if (title) box.append(el('div', { class: 'chart-title' }, title, noteEl, readout));
  container.append(box);
  const opts = {
    width: chartWidth(box),
    height: 120,
    padding: plotPadding,
    // One series: the title names it and the readout shows its values.
    legend: { show: (options.series || []).length > 2, live: false },
    ...options,
  };
  if (time) {
    opts.cursor = { ...(opts.cursor || {}), sync: { key: 'qm-time' } };
    opts.scales = { ...(opts.scales || {}), x: { time: false, range: (u, min, max) => [min, max] } };
    opts.hooks = { ...(opts.hooks || {}), setScale: [followScale] };
    opts.hooks.draw = [...(opts.hooks.draw || []), drawHighlight];
    opts.hooks.setCursor = [(u) => showReadout(u, readout)];
    // Fixed axis sizes keep the plot areas of all time charts aligned; the
    // tick labels are under the group's last plot only.
    const axes = opts.axes || [{}, {}];
    opts.axes = [{ size: 6, space: 90, values: () => [], ...axes[0] },
      { size: yAxisSize, space: 22, label: '', labelSize: 16, values: (u, splits) => splits.map(compact), ...axes[1] }];
  }
  const u = new uPlot(opts, windowed ? windowed(0, endS) : data, box);
  const entry = { kind, name, uplot: u, box, time, note: noteEl, ...extra };
  api.charts.push(entry);
  if (time) {
    api.timeCharts.push(u);
    timeEntries.push({ uplot: u, windowed });
  }
  return u;
}

// The time axis under a group of plots: a plot of nothing but the axis.
function timeAxis(container) {
  const box = el('div', { class: 'time-axis' });
  container.append(box);
  const u = new uPlot({
    width: chartWidth(box),
    height: 34,
    padding: [0, plotPadding[1], 0, 0],
    legend: { show: false },
    cursor: { show: false },
    scales: { x: { time: false, range: (v, min, max) => [min, max] }, y: { range: [0, 1] } },
    series: [{}, { stroke: 'transparent' }],
    axes: [{ size: 30, space: 90, values: timeTicks },
      { size: yAxisSize, label: '', labelSize: 16, values: () => [], grid: { show: false }, ticks: { show: false } }],
    hooks: { setScale: [followScale] },
  }, framedRows([], [[]]), box);
  box.dataset.axis = 'time';
  api.timeCharts.push(u);
  timeEntries.push({ uplot: u });
  api.axes = (api.axes || []).concat([{ uplot: u, box }]);
  return u;
}

function showReadout(u, readout) {
  const i = u.cursor.idx;
  if (i === null || i === undefined) {
    readout.textContent = '';
    return;
  }
  const span = u.scales.x.max - u.scales.x.min;
  const parts = [timeText(u.data[0][i], span, span / 1000)];
  u.series.forEach((s, si) => {
    if (si === 0 || !s.show) return;
    const v = u.data[si][i];
    if (v === null || v === undefined) return;
    parts.push(`${u.series.length > 2 ? `${s.label} ` : ''}${s.value ? s.value(u, v) : int(v)}`);
  });
  readout.textContent = parts.join('  ');
}

// A journey followed from its link: the window it took, and a mark at each
// of its steps on the plots of the stage (and session) it passed.
function drawHighlight(u) {
  const h = api.highlight;
  if (!h) return;
  const ctx = u.ctx;
  ctx.save();
  ctx.beginPath();
  ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
  ctx.clip();
  const x0 = u.valToPos(h.from / 1e6, 'x', true);
  const x1 = u.valToPos(h.to / 1e6, 'x', true);
  ctx.fillStyle = 'rgba(21, 101, 192, 0.10)';
  const left = Math.min(x0, x1);
  ctx.fillRect(left, u.bbox.top, Math.max(2, Math.abs(x1 - x0)), u.bbox.height);
  const entry = api.charts.find((c) => c.uplot === u);
  const marks = (h.steps || []).filter((s) => entry && (entry.trace === undefined || entry.trace === h.trace) &&
    ((entry.stage !== undefined && entry.stage === s.stage && entry.process === h.process) ||
     (entry.step !== undefined && entry.journey === h.journey && entry.step === s.key)));
  ctx.strokeStyle = '#111111';
  ctx.lineWidth = Math.max(1, devicePixelRatio);
  ctx.setLineDash([4 * devicePixelRatio, 3 * devicePixelRatio]);
  for (const s of marks) {
    const x = Math.round(u.valToPos(s.t / 1e6, 'x', true)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(x, u.bbox.top);
    ctx.lineTo(x, u.bbox.top + u.bbox.height);
    ctx.stroke();
  }
  ctx.restore();
}

function reductionNote(s, what) {
  if (!s.reduced) return `${int(s.samples)} ${what}`;
  return `${int(s.samples)} ${what}, reduced to ${int(s.t.length)} points: first, smallest, largest and last of ` +
    `each ${duration(s.column_us * 1e3)} column`;
}

// A flat series sits in the middle of its plot, not on its edge.
const padded = (u, min, max) => {
  if (min === null || max === null) return [0, 1];
  if (min !== max) return uPlot.rangeNum(min, max, 0.1, true);
  const pad = Math.max(1, Math.abs(min) * 0.1);
  return [min - pad, max + pad];
};
const stepped = uPlot.paths.stepped({ align: 1 });
const noPath = () => null;

// Where a trace's line and B's over it both stay visible: B dashed and thinner.
const traceLine = (ti) => (ti === 0 ? { width: 2.5 } : { width: 1.25, dash: [5, 4] });

// ---- the state strip and the markers --------------------------------------

// A draw hook that paints inside the plot area only, whatever it is given.
function clippedToPlot(paint) {
  return (u) => {
    const ctx = u.ctx;
    ctx.save();
    ctx.beginPath();
    ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
    ctx.clip();
    paint(u, ctx);
    ctx.restore();
  };
}

// The states of each column of device pixels: how long each held there.
// A pixel that saw one state is painted in it; one that saw several is cut
// into bands, each as tall as its share of the time but at least a part of
// the height (a third with two states), so that no state that happened
// goes unseen however brief it was.
function paintStates(u, ctx, segments, states) {
  const left = Math.floor(u.bbox.left);
  const width = Math.ceil(u.bbox.width);
  const held = new Float64Array(width * states);
  const add = (x0, x1, state, ns) => {
    // A state at the very edge of the window, for no time, still shows there.
    const a = Math.min(width - 1, Math.max(0, Math.floor(x0 - left)));
    const b = Math.min(width - 1, Math.max(a, Math.ceil(x1 - left) - 1));
    const per = ns / (b - a + 1);
    for (let x = a; x <= b; x++) held[x * states + state] += per;
  };
  for (const [from, to, state, mixed] of segments) {
    const x0 = u.valToPos(from / 1e6, 'x', true);
    const x1 = u.valToPos(to / 1e6, 'x', true);
    if (x1 < left - 0.5 || x0 > left + width + 0.5) continue;
    if (mixed) for (const [s, ns] of mixed) add(x0, x1, s, Math.max(ns, 1e-3));
    else add(x0, x1, state, Math.max((to - from) * 1e3, 1e-3));
  }
  const top = u.bbox.top;
  const height = u.bbox.height;

  let runFrom = -1;
  let runState = -1;
  const flush = (x) => {
    if (runState >= 0) {
      ctx.fillStyle = stateColours[runState % stateColours.length];
      ctx.fillRect(left + runFrom, top, x - runFrom, height);
    }
    runState = -1;
  };
  for (let x = 0; x < width; x++) {
    const present = [];
    let total = 0;
    for (let s = 0; s < states; s++) {
      const ns = held[x * states + s];
      if (ns > 0) {
        present.push([s, ns]);
        total += ns;
      }
    }
    if (present.length === 1) {
      if (runState !== present[0][0]) {
        flush(x);
        runFrom = x;
        runState = present[0][0];
      }
      continue;
    }
    flush(x);
    if (present.length === 0) continue;
    present.sort((a, b) => b[1] - a[1]);
    const minBand = Math.max(2 * devicePixelRatio, height / (present.length + 1));
    let y = top;
    present.forEach(([s, ns], i) => {
      const rest = present.length - 1 - i;
      const h = i === present.length - 1 ? top + height - y
        : Math.max(minBand, Math.min((ns / total) * height, top + height - y - rest * minBand));
      ctx.fillStyle = stateColours[s % stateColours.length];
      ctx.fillRect(left + x, y, 1, h);
      y += h;
    });
  }
  flush(width);
}

function stateLegend(trace, p) {
  const held = p.states.held_ns || [];
  const entered = p.states.entered || [];
  return el('div', { class: 'legend', 'data-legend': 'states' }, trace.states.map((n, i) =>
    el('span', { 'data-state': n },
      el('span', { class: 'swatch', style: `background:${stateColours[i % stateColours.length]}` }),
      entered[i] > 0 ? `${n} ${duration(held[i])} ×${int(entered[i])}` : `${n} –`)));
}

function stateStrip(container, trace, p, label, ti = 0) {
  const segments = p.states.segments;
  const note = p.states.reduced
    ? `${int(p.states.changes)} changes, shown per column of ${int(figures.columns)}; a column that held ` +
      'several states shows each in a band'
    : `${int(p.states.changes)} changes`;
  const u = mountChart(container, {
    kind: 'states', name: label, title: `${label}: state`, note, time: true,
    data: framedRows([], [[]]),
    extra: { trace: ti, process: p.process },
    options: {
      height: 44,
      legend: { show: false },
      series: [{}, { label: 'state', show: true, stroke: 'transparent' }],
      scales: { y: { range: [0, 1] } },
      axes: [{}, { values: () => [], ticks: { show: false }, grid: { show: false } }],
      hooks: { draw: [clippedToPlot((u, ctx) => paintStates(u, ctx, segments, trace.states.length))] },
    },
  });
  container.append(stateLegend(trace, p));
  return u;
}

// rows: [{ label, colour, t: [...], n: [...] }]
function markerChart(container, name, rows, title, note, extra) {
  const u = mountChart(container, {
    kind: 'markers', name, title, note, time: true,
    data: framedRows([], [[]]),
    extra,
    options: {
      height: 22 + 18 * rows.length,
      legend: { show: false },
      series: [{}, { label: 'markers', stroke: 'transparent' }],
      scales: { y: { range: [-0.5, rows.length - 0.5] } },
      axes: [{}, {
        splits: () => rows.map((_, i) => i),
        values: (u, splits) => splits.map((s) => rows[rows.length - 1 - s]?.label ?? ''),
        grid: { show: false },
      }],
      hooks: {
        draw: [clippedToPlot((u, ctx) => {
          rows.forEach((row, i) => {
            const y = u.valToPos(rows.length - 1 - i, 'y', true);
            const h = Math.max(6, Math.min(14, u.bbox.height / rows.length - 4) * devicePixelRatio);
            ctx.fillStyle = row.colour;
            row.t.forEach((t) => {
              const x = u.valToPos(t / 1e6, 'x', true);
              ctx.fillRect(Math.round(x) - 1, y - h / 2, 2 * devicePixelRatio, h);
            });
          });
        })],
      },
    },
  });
  return u;
}
