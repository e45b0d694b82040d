// Draws the pipeline health report from the figures qm-json put in the page:
// the summary, each session's state strip, markers, counters and rates on one
// zoomable time axis, the journeys' stage latencies and the slices'
// durations. With two traces, their latencies and counters are overlaid.
(() => {
  'use strict';

  const figures = JSON.parse(document.getElementById('qm-figures').textContent);
  const traces = figures.traces;
  const compare = traces.length > 1;
  const root = document.getElementById('report');
  // For a person's console and for the tests: every chart, and which share
  // the time axis.
  const api = (window.qmReport = { figures, charts: [], timeCharts: [], ready: false, zoom: null });

  const palette = ['#1f77b4', '#e6550d', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2', '#17becf'];
  const traceColours = [['#1565c0', '#42a5f5', '#0d47a1', '#64b5f6'], ['#e65100', '#ffa726', '#bf360c', '#ffb74d']];
  const stateColours = ['#f2c14e', '#43a047', '#7e57c2', '#29b6f6', '#fb8c00', '#8d6e63', '#e91e63', '#00897b'];
  const markerColours = ['#d32f2f', '#1976d2', '#f57c00', '#7b1fa2', '#00897b', '#c2185b'];
  const letters = ['A', 'B'];

  // ---- small helpers -------------------------------------------------------

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') e.className = v;
      else if (k === 'text') e.textContent = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v === true ? '' : String(v));
    }
    for (const c of children.flat(Infinity)) {
      if (c === null || c === undefined || c === false) continue;
      e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return e;
  }

  const int = (n) => Number(n).toLocaleString('en-US');
  const bigInt = (text) => String(text).replace(/\B(?=(\d{3})+(?!\d))/g, ',');

  function duration(ns) {
    const v = Number(ns);
    if (!isFinite(v)) return '–';
    const a = Math.abs(v);
    if (a < 1e3) return `${v.toFixed(0)} ns`;
    if (a < 1e6) return `${(v / 1e3).toPrecision(3)} µs`;
    if (a < 1e9) return `${(v / 1e6).toPrecision(3)} ms`;
    return `${(v / 1e9).toPrecision(4)} s`;
  }
  const seconds = (us) => `${(us / 1e6).toFixed(6).replace(/\.?0+$/, '')} s`;

  // A figure the tests read back: its value in data-value, shown as text.
  function figure(name, value, text) {
    return el('td', { class: 'num', 'data-figure': name, 'data-value': value }, text ?? int(value));
  }

  function missing(key, text) {
    return el('p', { class: 'missing', 'data-missing': key }, text);
  }

  function traceName(i) {
    return compare ? `${letters[i]}: ${traces[i].label}` : traces[i].label;
  }

  function processName(p) {
    if (p.session === null || p.session === undefined) return p.process === 0 ? 'device' : 'further sessions';
    return `session ${p.session}`;
  }

  function factsText(p) {
    const facts = Object.entries(p.facts || {});
    return facts.map(([k, v]) => `${k} ${v}`).join(', ');
  }

  const endUs = Math.max(1, ...traces.map((t) => t.end_us));
  const endS = endUs / 1e6;

  // ---- charts --------------------------------------------------------------

  function chartWidth(container) {
    return Math.max(280, Math.floor(container.getBoundingClientRect().width || root.clientWidth - 48));
  }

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
          draw: [(u) => {
            const ctx = u.ctx;
            ctx.save();
            ctx.beginPath();
            ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
            ctx.clip();
            for (const [from, to, s] of segments) {
              const x0 = u.valToPos(from / 1e6, 'x', true);
              const x1 = u.valToPos(to / 1e6, 'x', true);
              if (x1 < u.bbox.left || x0 > u.bbox.left + u.bbox.width) continue;
              ctx.fillStyle = stateColours[s % stateColours.length];
              ctx.fillRect(x0, u.bbox.top, Math.max(1, x1 - x0), u.bbox.height);
            }
            ctx.restore();
          }],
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
          draw: [(u) => {
            const ctx = u.ctx;
            ctx.save();
            ctx.beginPath();
            ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
            ctx.clip();
            rows.forEach((row, i) => {
              const y = u.valToPos(rows.length - 1 - i, 'y', true);
              const h = Math.max(6, Math.min(14, u.bbox.height / rows.length - 4) * devicePixelRatio);
              ctx.fillStyle = row.colour;
              row.t.forEach((t) => {
                const x = u.valToPos(t / 1e6, 'x', true);
                ctx.fillRect(Math.round(x) - 1, y - h / 2, 2 * devicePixelRatio, h);
              });
            });
            ctx.restore();
          }],
        },
      },
    });
    return u;
  }

  // ---- summary -------------------------------------------------------------

  function summary(trace, index) {
    const box = el('div', { class: 'trace-summary', 'data-trace': index });
    box.append(el('h3', {}, traceName(index)));
    if (trace.fault) box.append(el('p', { class: 'fault', 'data-figure': 'fault' }, `The trace ends in a fault: ${trace.fault}`));
    const sessions = trace.processes.filter((p) => p.session !== null && p.session !== undefined);
    const decoded = trace.occurrences - trace.without_data;
    box.append(el('table', { class: 'figures' },
      el('tr', {}, el('th', {}, 'Trace span'), figure('span_ns', trace.span_ns, duration(trace.span_ns))),
      el('tr', {}, el('th', {}, 'First timestamp (ns)'), figure('first_timestamp', trace.first_ns, bigInt(trace.first_ns))),
      el('tr', {}, el('th', {}, 'Last timestamp (ns)'), figure('last_timestamp', trace.last_ns, bigInt(trace.last_ns))),
      el('tr', {}, el('th', {}, 'Occurrences'), figure('occurrences', trace.occurrences)),
      el('tr', {}, el('th', {}, 'Decoded'), figure('decoded', decoded)),
      el('tr', {}, el('th', {}, 'Unknown or undecodable'), figure('without_data', trace.without_data)),
      el('tr', {}, el('th', {}, 'Sessions'), figure('sessions', sessions.length)),
      el('tr', {}, el('th', {}, 'Library messages'), figure('messages', trace.messages.count))));

    if (trace.occurrences === 0) box.append(missing('occurrences', 'This trace holds no occurrence.'));
    else if (decoded === 0) {
      box.append(missing('decoded', `No occurrence could be decoded: all ${int(trace.occurrences)} are unknown ` +
        'or undecodable (reasons below), so there are no sessions, plots, latencies or durations to show.'));
    }
    if (!trace.has_rules) {
      box.append(missing('timeline', 'No timeline description was loaded: there are no stages, sessions, ' +
        'slices or journeys to show.'));
    }
    if (trace.occurrences > 0 && decoded > 0 && sessions.length === 0) {
      box.append(missing('sessions', 'No receiver session in this trace: every occurrence belongs to the device.'));
    }

    box.append(el('h4', {}, 'Sessions'));
    const rows = trace.processes.map((p) => el('tr', { 'data-process': p.process },
      el('td', {}, processName(p)),
      el('td', {}, factsText(p) || '–'),
      figure('process_occurrences', p.occurrences),
      el('td', { class: 'num' }, p.occurrences ? seconds(p.first_us) : '–'),
      el('td', { class: 'num' }, p.occurrences ? seconds(p.last_us) : '–'),
      el('td', {}, p.plotted ? 'plotted' : 'summary only')));
    box.append(el('table', { 'data-table': 'sessions' },
      el('tr', {}, el('th', {}, 'Process'), el('th', {}, 'Facts'), el('th', { class: 'num' }, 'Occurrences'),
        el('th', { class: 'num' }, 'First seen'), el('th', { class: 'num' }, 'Last seen'), el('th', {}, '')),
      rows));
    if (trace.sessions_not_plotted > 0) {
      box.append(el('p', { class: 'note' }, `${int(trace.sessions_not_plotted)} sessions after the first ` +
        `${figures.plotted_sessions} are listed here but not plotted.`));
    }

    box.append(el('h4', {}, 'Unknown and undecodable occurrences'));
    if (trace.undecodable.length === 0) box.append(el('p', { class: 'note', 'data-undecodable': 'none' }, 'None: every occurrence decoded.'));
    else {
      box.append(el('table', { 'data-table': 'undecodable' },
        el('tr', {}, el('th', {}, 'Reason'), el('th', { class: 'num' }, 'Occurrences'), el('th', {}, 'Events')),
        trace.undecodable.map((u) => el('tr', { 'data-reason': u.reason },
          el('td', {}, u.reason), figure('reason_count', u.count),
          el('td', { class: 'mono' }, Object.entries(u.events).map(([n, c]) => `${n} ×${int(c)}`).join(', ') +
            (u.other ? `, ${int(u.other)} more` : ''))))));
    }

    box.append(el('h4', {}, 'Library messages'));
    if (trace.messages.count === 0) box.append(el('p', { class: 'note' }, 'None.'));
    else {
      const shown = trace.messages.shown;
      box.append(el('ul', { class: 'mono', 'data-table': 'messages' },
        shown.map((m) => el('li', {}, `${m.error ? 'error' : 'note'}: ${m.text}`))));
      if (trace.messages.count > shown.length) {
        box.append(el('p', { class: 'note' }, `${int(trace.messages.count - shown.length)} more not kept.`));
      }
    }

    box.append(el('details', {}, el('summary', {}, `Occurrences per event (${int(trace.events.length)} names)`),
      el('table', { 'data-table': 'events' },
        el('tr', {}, el('th', {}, 'Event'), el('th', { class: 'num' }, 'Occurrences'), el('th', { class: 'num' }, 'Without data'),
          el('th', { class: 'num' }, 'First timestamp'), el('th', { class: 'num' }, 'Last timestamp')),
        trace.events.map(([name, count, none, first, last]) => el('tr', { 'data-event': name },
          el('td', { class: 'mono' }, name), el('td', { class: 'num' }, int(count)), el('td', { class: 'num' }, int(none)),
          el('td', { class: 'num' }, bigInt(first)), el('td', { class: 'num' }, bigInt(last)))))));
    return box;
  }

  // ---- sessions over time -----------------------------------------------------

  // A counter holds its last value until its session's last occurrence.
  function held(series, untilUs) {
    const n = series.t.length;
    if (n === 0 || !(untilUs > series.t[n - 1])) return [series.t, series.v];
    return [[...series.t, untilUs], [...series.v, series.v[n - 1]]];
  }

  function counterChart(container, name, parts) {
    // parts: [{ label, colour, series, until }] from one trace or two.
    const data = parts.length === 1
      ? framed(...held(parts[0].series, parts[0].until))
      : uPlot.join(parts.map((p) => framed(...held(p.series, p.until))));
    const note = parts.map((p) => (parts.length > 1 ? `${p.label}: ` : '') + reductionNote(p.series, 'samples')).join('; ');
    return mountChart(container, {
      kind: 'counter', name, title: name, note, time: true, data,
      options: {
        series: [{ label: 's' }, ...parts.map((p) => lineSeries(p.label, p.colour, p.line))],
        scales: { y: { range: padded } },
      },
    });
  }

  // A rate's points start their columns: the last column needs its end too.
  function columns(series) {
    const n = series.t.length;
    if (n === 0) return [series.t, series.v];
    return [[...series.t, Math.min(endUs, series.t[n - 1] + series.column_us)], [...series.v, series.v[n - 1]]];
  }

  function rateChart(container, name, parts) {
    const data = parts.length === 1
      ? framed(...columns(parts[0].series))
      : uPlot.join(parts.map((p) => framed(...columns(p.series))));
    const note = parts.map((p) => (parts.length > 1 ? `${p.label}: ` : '') +
      `${int(p.series.total)} in all, per second over ${duration(p.series.column_us * 1e3)} columns`).join('; ');
    return mountChart(container, {
      kind: 'rate', name, title: `${name} per second`, note, time: true, data,
      options: {
        series: [{ label: 's' }, ...parts.map((p) => lineSeries(p.label, p.colour, { fill: `${p.colour}33`, ...p.line }))],
        scales: { y: { range: (u, min, max) => [0, max > 0 ? max * 1.1 : 1] } },
      },
    });
  }

  function markerRows(trace, p, label) {
    return (p.markers || []).map((m) => ({
      label: label ? `${label} ${m.kind}` : m.kind,
      kind: m.kind,
      colour: markerColours[trace.marker_kinds.indexOf(m.kind) % markerColours.length],
      t: m.t, n: m.n, count: m.count, events: m.events, column_us: m.column_us,
    }));
  }

  function markerNote(rows) {
    return rows.map((r) => `${r.label} ${int(r.count)} (${Object.entries(r.events).map(([e, c]) => `${e} ${int(c)}`).join(', ')})`)
      .join('; ');
  }

  function sessionSection(trace, p) {
    const label = processName(p);
    const box = el('div', { class: 'session', id: `process-${p.process}`, 'data-process': p.process });
    const facts = factsText(p);
    box.append(el('h3', {}, label, facts ? ` (${facts})` : ''));
    if (p.states && p.states.segments.length > 0) stateStrip(box, trace, p, label);
    const rows = markerRows(trace, p);
    if (rows.length > 0) markerChart(box, label, rows, `${label}: markers`, markerNote(rows));
    if (p.counters.length === 0 && p.rates.length === 0) {
      box.append(missing(`counters:${p.process}`, `No counter samples or rates in ${label}.`));
    }
    for (const c of p.counters) {
      counterChart(box, `${label} ${c.track}`, [{ label: c.track, colour: palette[0], series: c, until: p.last_us }]);
    }
    for (const r of p.rates) rateChart(box, `${label} ${r.rate}`, [{ label: r.rate, colour: palette[2], series: r }]);
    return box;
  }

  // Compare: the same track of every session of both traces in one chart.
  function compareSections(container) {
    const counters = new Map();
    const rates = new Map();
    traces.forEach((trace, ti) => {
      let shade = 0;
      for (const p of trace.processes.filter((q) => q.plotted)) {
        const colour = traceColours[ti][shade++ % traceColours[ti].length];
        const label = `${letters[ti]} ${processName(p)}`;
        for (const c of p.counters) {
          if (!counters.has(c.track)) counters.set(c.track, []);
          counters.get(c.track).push({ label, colour, series: c, until: p.last_us, line: traceLine(ti) });
        }
        for (const r of p.rates) {
          if (!rates.has(r.rate)) rates.set(r.rate, []);
          rates.get(r.rate).push({ label, colour, series: r, line: traceLine(ti) });
        }
      }
    });
    container.append(el('h3', {}, 'States'));
    traces.forEach((trace, ti) => {
      for (const p of trace.processes.filter((q) => q.plotted && q.states && q.states.segments.length > 0)) {
        stateStrip(container, trace, p, `${letters[ti]} ${processName(p)}`);
      }
    });
    const rows = traces.flatMap((trace, ti) => {
      const merged = new Map();
      for (const p of trace.processes.filter((q) => q.plotted)) {
        for (const r of markerRows(trace, p, letters[ti])) {
          const m = merged.get(r.kind) || { ...r, t: [], n: [], count: 0, events: {} };
          m.t.push(...r.t);
          m.count += r.count;
          for (const [e, c] of Object.entries(r.events)) m.events[e] = (m.events[e] || 0) + c;
          merged.set(r.kind, m);
        }
      }
      return [...merged.values()];
    });
    if (rows.length > 0) markerChart(container, 'compare', rows, 'Markers', markerNote(rows));
    container.append(el('h3', {}, 'Counters'));
    if (counters.size === 0) container.append(missing('counters', 'No counter samples in either trace.'));
    for (const [track, parts] of counters) counterChart(container, track, parts);
    container.append(el('h3', {}, 'Rates'));
    if (rates.size === 0) container.append(missing('rates', 'No rates in either trace.'));
    for (const [rate, parts] of rates) rateChart(container, rate, parts);
  }

  // ---- distributions ------------------------------------------------------------

  const isPowerOfTen = (v) => v > 0 && Math.abs(Math.log10(v) - Math.round(Math.log10(v))) < 1e-9;

  // A distribution's bins as a cumulative fraction over a log axis of ns.
  function cdf(d) {
    const xs = [];
    const ys = [];
    let seen = 0;
    if (d.bins.length > 0) {
      xs.push(Math.max(1, d.bins[0][0]));
      ys.push(0);
    }
    for (const [, upper, count] of d.bins) {
      seen += count;
      xs.push(Math.max(1, upper));
      ys.push(seen / d.count);
    }
    return [xs, ys];
  }

  function cdfChart(container, kind, name, parts) {
    // parts: [{ label, colour, dist }]
    const tables = parts.map((p) => cdf(p.dist));
    let data = parts.length === 1 ? tables[0] : uPlot.join(tables);
    // uPlot.join keeps each table's own rows only: fill the steps between.
    data = [data[0], ...data.slice(1).map((ys) => {
      let last = null;
      return ys.map((y) => (y === null || y === undefined ? last : (last = y)));
    })];
    return mountChart(container, {
      kind, name, title: name, time: false, data,
      options: {
        width: 360,
        height: 170,
        legend: { show: parts.length > 1, live: false },
        scales: { x: { time: false, distr: 3 }, y: { range: [0, 1] } },
        axes: [{ values: (u, splits) => splits.map((v) => (isPowerOfTen(v) ? duration(v) : '')), size: 30 },
          { values: (u, splits) => splits.map((v) => `${Math.round(v * 100)}%`), size: 40 }],
        series: [{ label: 'ns', value: (u, v) => (v === null ? '–' : duration(v)) },
          ...parts.map((p) => ({
            label: p.label, stroke: p.colour, paths: stepped, points: { show: false },
            ...(compare ? traceLine(p.trace) : { width: 1.5 }),
          }))],
        cursor: { drag: { x: false, y: false } },
      },
    });
  }

  const statColumns = ['count', 'p50', 'p90', 'p99', 'max'];

  function statCells(d, prefix) {
    return statColumns.map((c) => (c === 'count'
      ? figure(`${prefix}count`, d.count)
      : figure(`${prefix}${c}`, d[c], d.count ? duration(d[c]) : '–')));
  }

  function statHeader(first, extra) {
    return el('tr', {}, el('th', {}, first), compare ? el('th', {}, 'Trace') : null,
      statColumns.map((c) => el('th', { class: 'num' }, c === 'count' ? 'Count' : c)), extra || null);
  }

  function latencySection(container) {
    const kinds = [...new Set(traces.flatMap((t) => t.journeys.map((j) => j.journey)))];
    if (kinds.length === 0) {
      container.append(missing('journeys', 'No journeys: the timeline description follows no packet or frame.'));
      return;
    }
    for (const kind of kinds) {
      container.append(el('h3', {}, kind.replace(/_/g, ' ')));
      const per = traces.map((t) => t.journeys.find((j) => j.journey === kind) || null);
      const counted = per.map((j) => (j ? j.journeys : 0));
      if (counted.every((n) => n === 0)) {
        container.append(missing(`journey:${kind}`, `No ${kind} journeys in ${compare ? 'either trace' : 'this trace'}: ` +
          'none of the events that follow one occurred.'));
        continue;
      }
      per.forEach((j, ti) => {
        if (!j || j.journeys === 0) container.append(missing(`journey:${kind}:${ti}`, `No ${kind} journeys in ${traceName(ti)}.`));
      });
      container.append(el('p', { class: 'note' }, per.map((j, ti) => [compare ? `${letters[ti]}: ` : '',
        el('span', { 'data-figure': 'journeys', 'data-trace': ti, 'data-value': j ? j.journeys : 0 }, int(j ? j.journeys : 0)),
        ' journeys, ',
        el('span', { 'data-figure': 'measured', 'data-trace': ti, 'data-value': j ? j.measured : 0 }, int(j ? j.measured : 0)),
        ' seen at two stages or more; ']),
      'each step is timed from the step before it; end to end runs from the first step to the last.'));

      // Rows: every stage-to-stage step, then end to end, in both traces.
      const keyed = new Map();
      per.forEach((j, ti) => {
        if (!j) return;
        for (const s of j.stages) {
          const key = s.from === s.to ? `in ${s.from}` : `${s.from} → ${s.to}`;
          if (!keyed.has(key)) keyed.set(key, []);
          keyed.get(key)[ti] = s;
        }
        for (const s of j.end_to_end) {
          const key = `end to end from ${s.from}`;
          if (!keyed.has(key)) keyed.set(key, []);
          keyed.get(key)[ti] = s;
        }
      });
      const table = el('table', { 'data-table': `latency:${kind}` }, statHeader('Step'));
      const grid = el('div', { class: 'charts-grid' });
      for (const [key, ds] of keyed) {
        traces.forEach((_, ti) => {
          const d = ds[ti];
          if (!d) return;
          table.append(el('tr', { 'data-step': key, 'data-trace': ti },
            el('td', {}, key), compare ? el('td', {}, letters[ti]) : null, statCells(d, '')));
        });
        const parts = ds.map((d, ti) => (d ? {
          label: compare ? letters[ti] : key, colour: compare ? traceColours[ti][0] : palette[0], dist: d, trace: ti,
        } : null)).filter(Boolean);
        cdfChart(grid, 'latency', `${kind}: ${key}`, parts);
      }
      container.append(table, grid);
      per.forEach((j, ti) => j && slowest(container, kind, traces[ti], ti, j));
    }
  }

  function slowest(container, kind, trace, ti, j) {
    if (j.slowest.length === 0) return;
    container.append(el('h4', {}, `Slowest ${j.slowest.length} ${kind} journeys${compare ? ` in ${letters[ti]}` : ''}`));
    const processOf = new Map(trace.processes.map((p) => [p.process, p]));
    container.append(el('table', { 'data-table': `slowest:${kind}:${ti}` },
      el('tr', {}, el('th', {}, '#'), el('th', {}, 'Journey'), el('th', {}, 'Session'), el('th', { class: 'num' }, 'Starts'),
        el('th', { class: 'num' }, 'End to end'), el('th', {}, 'Steps (time since the first)')),
      j.slowest.map((s, rank) => {
        const p = processOf.get(s.process);
        return el('tr', { 'data-journey': s.id },
          el('td', {}, rank + 1),
          el('td', { class: 'num' }, el('a', {
            class: 'journey', href: `#t=${s.start_us},${s.end_us}`, 'data-process': s.process, 'data-trace': ti,
            title: 'Show this journey on the time axis',
          }, `${s.id}`)),
          el('td', { class: 'nowrap' }, p ? processName(p) : '–'),
          el('td', { class: 'num' }, seconds(s.start_us)),
          figure('journey_total', s.total_ns, duration(s.total_ns)),
          el('td', { class: 'mono' }, s.steps.map(([stage, event, , since]) => `${event} +${duration(since)}`).join(' → ')));
      })));
  }

  function durationsSection(container) {
    const keys = [];
    const byKey = new Map();
    traces.forEach((t, ti) => {
      for (const d of t.durations) {
        const key = `${d.slice} in ${d.stage}`;
        if (!byKey.has(key)) {
          byKey.set(key, []);
          keys.push(key);
        }
        byKey.get(key)[ti] = d;
      }
    });
    if (keys.length === 0) {
      container.append(missing('durations', 'No slices of the kinds shown here (the timeline description\'s ' +
        '"durations") occurred.'));
      return;
    }
    const table = el('table', { 'data-table': 'durations' },
      statHeader('Slice', [el('th', { class: 'num' }, 'Open'), el('th', { class: 'num' }, 'Unmatched')]));
    for (const key of keys) {
      byKey.get(key).forEach((d, ti) => {
        if (!d) return;
        table.append(el('tr', { 'data-slice': key, 'data-trace': ti }, el('td', {}, key),
          compare ? el('td', {}, letters[ti]) : null, statCells(d, ''),
          figure('open', d.open), figure('unmatched', d.unmatched)));
      });
    }
    container.append(table);
    container.append(el('p', { class: 'note' }, 'Open slices began and never ended (or were closed by the ' +
      'timeline); unmatched ones ended without a begin. Neither counts in the distributions.'));
    const grid = el('div', { class: 'charts-grid' });
    container.append(grid);
    for (const key of keys) {
      const ds = byKey.get(key);
      const parts = ds.map((d, ti) => (d && d.count > 0 ? {
        label: compare ? letters[ti] : key, colour: compare ? traceColours[ti][0] : palette[1], dist: d, trace: ti,
      } : null)).filter(Boolean);
      if (parts.length > 0) cdfChart(grid, 'duration', key, parts);
    }
    for (const key of keys) {
      const ds = byKey.get(key);
      const parts = ds.map((d, ti) => (d && d.count > 0 ? {
        label: compare ? `${letters[ti]} ${key}` : key, colour: compare ? traceColours[ti][0] : palette[1], series: d.over_time,
      } : null)).filter(Boolean);
      if (parts.length === 0) continue;
      const data = parts.length === 1 ? framed(parts[0].series.t, parts[0].series.v)
        : uPlot.join(parts.map((p) => framed(p.series.t, p.series.v)));
      mountChart(container, {
        kind: 'duration-over-time', name: key, title: `${key} over time`, time: true, data,
        note: parts.map((p) => reductionNote(p.series, 'slices')).join('; '),
        options: {
          series: [{ label: 's' }, ...parts.map((p) => ({
            label: p.label, stroke: p.colour, paths: noPath, spanGaps: true,
            points: { show: true, size: 4, fill: p.colour, stroke: p.colour },
            value: (u, v) => (v === null ? '–' : duration(v)),
          }))],
          axes: [{}, { values: (u, splits) => splits.map((v) => (v === null ? '' : duration(v))) }],
        },
      });
    }
  }

  // ---- the page -------------------------------------------------------------

  const windowText = el('span', { class: 'window' }, `showing all ${endS.toFixed(6)} s`);

  function zoomTo(fromUs, toUs) {
    const pad = Math.max((toUs - fromUs) * 2, 500);
    const min = Math.max(0, (fromUs - pad) / 1e6);
    const max = Math.min(endS, (toUs + pad) / 1e6);
    api.highlight = { from: fromUs, to: toUs };
    if (api.timeCharts.length > 0) api.timeCharts[0].setScale('x', { min, max: Math.max(max, min + 1e-6) });
    for (const c of api.timeCharts) c.redraw(false, false);
  }

  function resetZoom() {
    api.highlight = null;
    if (api.timeCharts.length > 0) api.timeCharts[0].setScale('x', { min: 0, max: endS });
    windowText.textContent = `showing all ${endS.toFixed(6)} s`;
  }

  function followHash() {
    const m = /^#t=([\d.]+),([\d.]+)$/.exec(location.hash);
    if (!m) return;
    zoomTo(Number(m[1]), Number(m[2]));
  }

  function build() {
    const title = compare ? `Pipeline health: ${traces.map((t, i) => traceName(i)).join(' and ')}`
      : `Pipeline health: ${traces[0] ? traces[0].label : ''}`;
    document.title = title;
    root.append(el('h1', {}, title));
    root.append(el('div', { class: 'toolbar' },
      el('button', { type: 'button', id: 'reset-zoom', onclick: resetZoom }, 'Show everything'),
      windowText,
      el('span', { class: 'note' }, 'Time plots share one axis, in seconds since the trace started: drag across ' +
        'one to zoom them all, double-click to zoom out.')));
    root.append(el('p', { class: 'note', 'data-note': 'reduction' },
      `Dense series are reduced to at most ${int(figures.columns)} columns across the trace: each column keeps ` +
      'its first, smallest, largest and last sample, so the line drawn keeps every spike and dip; plots that ' +
      'were reduced say so. Latencies and durations are counted in log-spaced bins at most 1/32 of their value ' +
      'wide, so p50, p90 and p99 are within 1.6 %; counts, min and max are exact.'));

    root.append(el('h2', { id: 'summary' }, 'Summary'));
    root.append(el('div', { class: 'traces' }, traces.map((t, i) => summary(t, i))));

    root.append(el('h2', { id: 'sessions' }, compare ? 'Sessions over time, overlaid' : 'Sessions over time'));
    if (compare) {
      compareSections(root);
    } else {
      const t = traces[0];
      const plotted = t.processes.filter((p) => p.plotted);
      if (plotted.length === 0) root.append(missing('plots', 'Nothing to plot: no occurrence was placed on the timeline.'));
      for (const p of plotted) root.append(sessionSection(t, p));
    }

    root.append(el('h2', { id: 'latency' }, 'Stage latency'));
    latencySection(root);
    root.append(el('h2', { id: 'durations' }, 'Durations'));
    durationsSection(root);

    root.addEventListener('click', (e) => {
      const a = e.target.closest('a.journey');
      if (!a) return;
      e.preventDefault();
      const m = /^#t=([\d.]+),([\d.]+)$/.exec(a.getAttribute('href'));
      history.replaceState(null, '', a.getAttribute('href'));
      zoomTo(Number(m[1]), Number(m[2]));
      for (const row of document.querySelectorAll('tr.highlight')) row.classList.remove('highlight');
      a.closest('tr').classList.add('highlight');
      const target = compare ? document.getElementById('sessions')
        : document.getElementById(`process-${a.dataset.process}`);
      target?.scrollIntoView({ block: 'start' });
    });
    window.addEventListener('hashchange', followHash);
    let resizing = 0;
    window.addEventListener('resize', () => {
      cancelAnimationFrame(resizing);
      resizing = requestAnimationFrame(() => {
        for (const c of api.charts) {
          if (c.time) c.uplot.setSize({ width: chartWidth(c.box), height: c.uplot.height });
        }
      });
    });
    followHash();
  }

  build();
  api.ready = true;
})();
