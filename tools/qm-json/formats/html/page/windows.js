// What a counter or a rate draws for the part of the time axis shown. Each
// time a person zooms, every such plot is given its data afresh: a counter
// the value in force at the window's left edge, its samples inside and its
// last value held on to the right edge (or its session's end); a rate its
// counts added into windows a person reads, each divided by the time it
// covers.

// The index of the first of the sorted times ts after t.
function firstAfter(ts, t) {
  let lo = 0;
  let hi = ts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ts[mid] <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A table of rows between minS and maxS framed by empty rows at 0 and at
// the end of the longest trace, so that zooming out with a double-click
// (uPlot's "all the data") shows the whole axis.
function framedRows(xs, columns) {
  const x = [...xs];
  const ys = columns.map((c) => [...c]);
  if (x.length === 0 || x[0] > 0) {
    x.unshift(0);
    for (const y of ys) y.unshift(null);
  }
  if (x[x.length - 1] < endS) {
    x.push(endS);
    for (const y of ys) y.push(null);
  }
  return [x, ...ys];
}

// A counter (its series' t in µs and v) between minS and maxS: rows of
// [x, value, 1 where a sample was taken].
function heldRows(series, untilS, minS, maxS) {
  const t = series.t;
  const v = series.v;
  const xs = [];
  const ys = [];
  const taken = [];
  const lo = minS * 1e6;
  let i = firstAfter(t, lo);
  if (i > 0 && minS < untilS) {
    xs.push(minS);
    ys.push(v[i - 1]);
    taken.push(t[i - 1] === lo ? 1 : null);
  }
  for (; i < t.length && t[i] <= maxS * 1e6; i++) {
    xs.push(t[i] / 1e6);
    ys.push(v[i]);
    taken.push(1);
  }
  const end = Math.min(maxS, untilS);
  if (xs.length > 0 && end > xs[xs.length - 1]) {
    xs.push(end);
    ys.push(ys[ys.length - 1]);
    taken.push(null);
  }
  return framedRows(xs, [ys, taken]);
}

function niceAtLeast(s) {
  const p = 10 ** Math.floor(Math.log10(s));
  for (const m of [1, 2, 5, 10]) if (m * p >= s * (1 - 1e-9)) return m * p;
  return 10 * p;
}

// How long a rate's windows are when spanS seconds are shown: at least
// 100 ms (six frames at 60 a second), about a hundredth of what is shown,
// and a whole number of the rate's columns.
function rateWindow(columnS, spanS) {
  const target = niceAtLeast(Math.max(0.1, spanS / 100));
  return Math.max(1, Math.ceil(target / columnS - 1e-9)) * columnS;
}

// A rate between minS and maxS, per second, over windows that start at its
// session's first occurrence (firstS); each window's count is divided by
// the part of it the session covers, and a last window shorter than half
// of the others joins the one before. Rows of [x, per second], and the
// window's length in seconds.
function rateRows(r, firstS, lastS, minS, maxS) {
  const col = r.column_us / 1e6;
  const w = rateWindow(col, maxS - minS);
  const k = Math.round(w / col);
  const base = Math.round(r.from_us / r.column_us); // the column of sums[0]
  const start = Math.floor(firstS / col);
  const lastCol = Math.floor(lastS / col);
  let last = Math.max(0, Math.floor((lastCol - start) / k));
  if (last > 0 && lastS - (start + last * k) * col < w / 2) last -= 1;
  const xs = [];
  const ys = [];
  const windowOf = (s) => Math.floor((s / col - start) / k);
  let end = 0;
  for (let j = Math.max(0, windowOf(minS) - 1); j <= Math.min(last, windowOf(maxS) + 1); j++) {
    const c0 = start + j * k;
    const c1 = j === last ? lastCol + 1 : c0 + k;
    let sum = 0;
    for (let c = Math.max(c0, base); c < c1 && c - base < r.sums.length; c++) sum += r.sums[c - base];
    const a = Math.max(c0 * col, firstS);
    end = j === last ? lastS : Math.min(c1 * col, lastS);
    xs.push(a);
    ys.push(Math.round((sum / (end > a ? end - a : w)) * 1000) / 1000);
  }
  if (xs.length > 0 && end > xs[xs.length - 1]) {
    xs.push(end);
    ys.push(ys[ys.length - 1]);
  }
  return { rows: framedRows(xs, [ys]), window: w };
}

// The rows of several parts in one table, on the union of their times.
function joined(tables) {
  return tables.length === 1 ? tables[0] : uPlot.join(tables);
}
