// Stage latencies from the journeys and the durations of slices: tables of
// quantiles (those of fewer than 20 samples marked), cumulative
// distributions, each step's latency over time beside the seeks and
// flushes, the slowest journeys named as the trace names them, and
// durations over time.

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
      padding: [8, 28, 0, 0],
      legend: { show: parts.length > 1, live: false },
      scales: { x: { time: false, distr: 3 }, y: { range: [0, 1] } },
      axes: [{ values: (u, splits) => splits.map((v) => (isPowerOfTen(v) ? duration(v) : '')), size: 30 },
        { values: (u, splits) => splits.map((v) => `${Math.round(v * 100)}%`), size: 50, space: 24 }],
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

// A quantile of fewer than this many samples is marked.
const fewSamples = 20;

function statCells(d, prefix) {
  const few = d.count > 0 && d.count < fewSamples;
  return statColumns.map((c) => {
    if (c === 'count') return figure(`${prefix}count`, d.count);
    const cell = figure(`${prefix}${c}`, d[c], d.count ? duration(d[c]) : '–');
    if (few && c !== 'max') {
      cell.append(' †');
      cell.dataset.few = d.count;
      cell.title = `from ${d.count} samples, fewer than ${fewSamples}`;
    }
    return cell;
  });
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
    container.append(el('h3', { id: `journey-${kind}` }, kind.replace(/_/g, ' ')));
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
    'each step is timed from the step before it; end to end runs from the first step to the last. ' +
    `Steps are in the order journeys pass them; † marks a quantile of fewer than ${fewSamples} samples.`));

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
    latencyOverTime(container, kind, per, keyed);
    per.forEach((j, ti) => j && slowest(container, kind, traces[ti], ti, j));
  }
}

const stepKey = (from, to) => (from === to ? `in ${from}` : `${from} → ${to}`);

// Each step's latency at the time it happened, under the seeks, flushes and
// errors of the same sessions, on the shared time axis.
function latencyOverTime(container, kind, per, keyed) {
  const box = el('div', { class: 'session', 'data-over-time': kind });
  box.append(el('h4', {}, `${kind.replace(/_/g, ' ')} steps over time`));
  const rows = traces.flatMap((trace, ti) => {
    const merged = new Map();
    for (const p of trace.processes.filter((q) => q.plotted)) {
      for (const r of markerRows(trace, p, compare ? letters[ti] : '')) {
        if (!['seek', 'flush', 'error'].includes(r.kind)) continue;
        const m = merged.get(r.kind) || { ...r, t: [], count: 0, events: {} };
        m.t.push(...r.t);
        m.count += r.count;
        for (const [e, c] of Object.entries(r.events)) m.events[e] = (m.events[e] || 0) + c;
        merged.set(r.kind, m);
      }
    }
    return [...merged.values()];
  });
  if (rows.length > 0) markerChart(box, `latency ${kind}`, rows, 'Seeks, flushes and errors', markerNote(rows));
  for (const [key, ds] of keyed) {
    if (key.startsWith('end to end')) continue;
    const parts = ds.map((d, ti) => (d && d.over_time && d.over_time.samples > 0 ? {
      label: compare ? `${letters[ti]} ${key}` : key, colour: compare ? traceColours[ti][0] : palette[4], series: d.over_time,
    } : null)).filter(Boolean);
    if (parts.length === 0) continue;
    pointsOverTime(box, 'latency-over-time', `${kind}: ${key}`, `${key} over time`, parts, 'steps',
      { journey: kind, step: key, trace: compare ? undefined : 0 });
  }
  timeAxis(box);
  container.append(box);
}

// Values in ns at their times as dots, on the shared time axis.
function pointsOverTime(container, kind, name, title, parts, what, extra) {
  const largest = Math.max(...parts.map((p) => Math.max(0, ...p.series.v)));
  const axis = unitScale('nanoseconds', largest);
  const data = joined(parts.map((p) => framedRows(p.series.t.map((t) => t / 1e6), [p.series.v])));
  return mountChart(container, {
    kind, name, title, time: true, data, extra: { ...extra, unit: axis.label },
    note: parts.map((p) => reductionNote(p.series, what)).join('; '),
    options: {
      height: 96,
      series: [{ label: 's' }, ...parts.map((p) => ({
        label: p.label, stroke: p.colour, paths: noPath, spanGaps: true,
        points: { show: true, size: 4, fill: p.colour, stroke: p.colour },
        value: (u, v) => (v === null ? '–' : duration(v)),
      }))],
      axes: [{}, { label: axis.label, labelSize: 16, values: (u, splits) => splits.map((v) => (v === null ? '' : compact(v * axis.factor))) }],
    },
  });
}

function slowest(container, kind, trace, ti, j) {
  if (j.slowest.length === 0) return;
  container.append(el('h4', {}, `Slowest ${j.slowest.length} ${kind} journeys${compare ? ` in ${letters[ti]}` : ''}`));
  const processOf = new Map(trace.processes.map((p) => [p.process, p]));
  container.append(el('table', { 'data-table': `slowest:${kind}:${ti}` },
    el('tr', {}, el('th', {}, '#'), el('th', {}, 'Journey, as the trace names it'), el('th', {}, 'Session'),
      el('th', { class: 'num' }, 'Starts'), el('th', { class: 'num' }, 'End to end'), el('th', {}, 'Steps (time since the first)')),
    j.slowest.map((s, rank) => {
      const p = processOf.get(s.process);
      const name = (s.key || []).map(([field, value]) => `${field} ${value}`).join(', ') || `journey ${s.id}`;
      const steps = s.steps.map(([stage, , t], i) => ({
        stage, t, key: i > 0 ? stepKey(s.steps[i - 1][0], stage) : null,
      }));
      return el('tr', { 'data-journey': s.id },
        el('td', {}, rank + 1),
        el('td', { class: 'nowrap' }, el('a', {
          class: 'journey', href: `#t=${s.start_us},${s.end_us}`, 'data-process': s.process, 'data-trace': ti,
          'data-kind': kind, 'data-steps': JSON.stringify(steps),
          title: 'Show this journey on the time axis, each step marked on the plots of its stage',
        }, name)),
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
  const overTime = el('div', { class: 'session' }, el('h4', {}, 'Durations over time'));
  container.append(overTime);
  let plotted = 0;
  for (const key of keys) {
    const ds = byKey.get(key);
    const parts = ds.map((d, ti) => (d && d.count > 0 ? {
      label: compare ? `${letters[ti]} ${key}` : key, colour: compare ? traceColours[ti][0] : palette[1], series: d.over_time,
    } : null)).filter(Boolean);
    if (parts.length === 0) continue;
    pointsOverTime(overTime, 'duration-over-time', key, `${key} over time`, parts, 'slices', {});
    plotted += 1;
  }
  if (plotted > 0) timeAxis(overTime);
}
