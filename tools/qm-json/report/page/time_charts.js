// Charts on the shared time axis: mounting any chart, zooming all of them
// together, the state strip and the rows of markers.

function chartWidth(container) {
  return Math.max(280, Math.floor(container.getBoundingClientRect().width || root.clientWidth - 48));
}

// What part of the time axis is shown, in the toolbar.
const windowText = el('span', { class: 'window' }, `showing all ${endS.toFixed(6)} s`);

let syncing = false;
function shareZoom(u) {
  if (syncing) return;
  syncing = true;
  const { min, max } = u.scales.x;
  for (const c of api.timeCharts) {
    if (c !== u && (c.scales.x.min !== min || c.scales.x.max !== max)) c.setScale('x', { min, max });
  }
  syncing = false;
  api.zoom = { min, max };
  windowText.textContent = `showing ${min.toFixed(6)} s – ${max.toFixed(6)} s of ${endS.toFixed(6)} s`;
}

// Every time chart reaches from 0 to the end of the longest trace, so that
// a double-click (back to all data) shows all charts alike.
function framed(xs, ...ys) {
  const x = [0, ...xs.map((t) => t / 1e6), endS];
  return [x, ...ys.map((y) => [null, ...y, null])];
}

function mountChart(container, { kind, name, title, note, options, data, time }) {
  const box = el('div', { class: 'chart', 'data-chart': `${kind}:${name}` });
  const readout = el('span', { class: 'readout' });
  if (title) {
    box.append(el('div', { class: 'chart-title' }, title, note ? el('span', { class: 'note' }, note) : null, readout));
  }
  container.append(box);
  const opts = {
    width: chartWidth(box),
    height: 120,
    // One series: the title names it and the readout shows its values.
    legend: { show: (options.series || []).length > 2, live: false },
    ...options,
  };
  if (time) {
    opts.cursor = { ...(opts.cursor || {}), sync: { key: 'qm-time' } };
    opts.scales = { ...(opts.scales || {}), x: { time: false } };
    opts.hooks = { ...(opts.hooks || {}), setScale: [(u, key) => key === 'x' && shareZoom(u)] };
    opts.hooks.draw = [...(opts.hooks.draw || []), drawHighlight];
    opts.hooks.setCursor = [(u) => showReadout(u, readout)];
    // Fixed axis sizes keep the plot areas of all time charts aligned.
    const axes = opts.axes || [{}, {}];
    opts.axes = [{ size: 28, space: 90, values: (u, splits) => splits.map((v) => `${+v.toPrecision(6)} s`), ...axes[0] },
      { size: yAxisSize, values: (u, splits) => splits.map(compact), ...axes[1] }];
  }
  const u = new uPlot(opts, data, box);
  const entry = { kind, name, uplot: u, box, time };
  api.charts.push(entry);
  if (time) api.timeCharts.push(u);
  return u;
}

const yAxisSize = 80;
const compactFormat = new Intl.NumberFormat('en-US', { notation: 'compact', maximumSignificantDigits: 3 });
const compact = (v) => (v === null || v === undefined ? '' : compactFormat.format(v));

function showReadout(u, readout) {
  const i = u.cursor.idx;
  if (i === null || i === undefined) {
    readout.textContent = '';
    return;
  }
  const parts = [`${(+u.data[0][i]).toFixed(6)} s`];
  u.series.forEach((s, si) => {
    if (si === 0 || !s.show) return;
    const v = u.data[si][i];
    if (v === null || v === undefined) return;
    parts.push(`${u.series.length > 2 ? `${s.label} ` : ''}${s.value ? s.value(u, v) : int(v)}`);
  });
  readout.textContent = parts.join('  ');
}

function drawHighlight(u) {
  const h = api.highlight;
  if (!h) return;
  const x0 = u.valToPos(h.from / 1e6, 'x', true);
  const x1 = u.valToPos(h.to / 1e6, 'x', true);
  const ctx = u.ctx;
  ctx.save();
  ctx.fillStyle = 'rgba(21, 101, 192, 0.12)';
  ctx.strokeStyle = 'rgba(21, 101, 192, 0.7)';
  const left = Math.max(u.bbox.left, Math.min(x0, x1));
  const right = Math.min(u.bbox.left + u.bbox.width, Math.max(x0, x1));
  if (right >= left) {
    ctx.fillRect(left, u.bbox.top, Math.max(2, right - left), u.bbox.height);
    ctx.strokeRect(left, u.bbox.top, Math.max(2, right - left), u.bbox.height);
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
  if (min !== max) return uPlot.rangeNum(min, max, 0.1, true);
  const pad = Math.max(1, Math.abs(min) * 0.1);
  return [min - pad, max + pad];
};
const stepped = uPlot.paths.stepped({ align: 1 });
const noPath = () => null;

function lineSeries(label, colour, extra) {
  return { label, stroke: colour, width: 1.25, paths: stepped, spanGaps: true, points: { show: false }, ...extra };
}

// Where both traces hold the same values, B's dashed line over A's wider
// one leaves both visible.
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

function stateStrip(container, trace, p, label) {
  const names = trace.states;
  const segments = p.states.segments;
  const heldMs = names.map(() => 0);
  for (const [from, to, s] of segments) heldMs[s] += (to - from) / 1e3;
  const legend = el('div', { class: 'legend' }, names.map((n, i) =>
    el('span', {}, el('span', { class: 'swatch', style: `background:${stateColours[i % stateColours.length]}` }),
      `${n} ${heldMs[i] > 0 ? duration(heldMs[i] * 1e6) : '–'}`)));
  const note = p.states.reduced
    ? `${int(p.states.changes)} changes, shown per column: the state held longest in each`
    : `${int(p.states.changes)} changes`;
  const u = mountChart(container, {
    kind: 'states', name: label, title: `${label}: state`, note, time: true,
    data: framed([], []),
    options: {
      height: 64,
      legend: { show: false },
      series: [{}, { label: 'state', show: true, stroke: 'transparent' }],
      scales: { y: { range: [0, 1] } },
      axes: [{}, { values: () => [], ticks: { show: false }, grid: { show: false } }],
      hooks: {
        draw: [clippedToPlot((u, ctx) => {
          for (const [from, to, s] of segments) {
            const x0 = u.valToPos(from / 1e6, 'x', true);
            const x1 = u.valToPos(to / 1e6, 'x', true);
            if (x1 < u.bbox.left || x0 > u.bbox.left + u.bbox.width) continue;
            ctx.fillStyle = stateColours[s % stateColours.length];
            ctx.fillRect(x0, u.bbox.top, Math.max(1, x1 - x0), u.bbox.height);
          }
        })],
      },
    },
  });
  container.append(legend);
  return u;
}

// rows: [{ label, colour, t: [...], n: [...] }]
function markerChart(container, name, rows, title, note) {
  const u = mountChart(container, {
    kind: 'markers', name, title, note, time: true,
    data: framed([], []),
    options: {
      height: 36 + 18 * rows.length,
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
