// Stage latencies from the journeys and the durations of slices: tables of
// quantiles, cumulative distributions, the slowest journeys and durations
// over time.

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
