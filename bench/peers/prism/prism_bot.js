// The Node.js reference of the PRISM benchmark: a bot that, on every closed candle, recomputes
// EMA200, EMA50, RSI14 and ATR14 over its window of the newest 500 candles.
//   node prism_bot.js <candles.bin> <window> <plain|package> [max candles]
// plain: the four indicators written out in JavaScript; package: the "technicalindicators" npm
// package, as bots commonly use it (installed by bench/peers/run-window).
// candles.bin: little-endian float64 triples (high, low, close). Prints
// "candles <n> cpu_seconds <s>" for the recompute loop alone.
'use strict';
const fs = require('fs');

function ema(close, from, count, n) {
  if (count < n) return NaN;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += close[from + i];
  let value = sum / n;
  const k = 2 / (n + 1);
  for (let i = n; i < count; i++) value += (close[from + i] - value) * k;
  return value;
}

function rsi(close, from, count, n) {
  if (count <= n) return NaN;
  let gain = 0, loss = 0;
  for (let i = 1; i <= n; i++) {
    const d = close[from + i] - close[from + i - 1];
    if (d > 0) gain += d; else loss -= d;
  }
  gain /= n;
  loss /= n;
  for (let i = n + 1; i < count; i++) {
    const d = close[from + i] - close[from + i - 1];
    gain = (gain * (n - 1) + (d > 0 ? d : 0)) / n;
    loss = (loss * (n - 1) + (d < 0 ? -d : 0)) / n;
  }
  if (loss === 0) return 100;
  return 100 - 100 / (1 + gain / loss);
}

function atr(high, low, close, from, count, n) {
  if (count <= n) return NaN;
  const tr = (i) => Math.max(high[from + i] - low[from + i],
                             Math.abs(high[from + i] - close[from + i - 1]),
                             Math.abs(low[from + i] - close[from + i - 1]));
  let value = 0;
  for (let i = 1; i <= n; i++) value += tr(i);
  value /= n;
  for (let i = n + 1; i < count; i++) value = (value * (n - 1) + tr(i)) / n;
  return value;
}

const [file, windowText, mode, maxText] = process.argv.slice(2);
const bytes = fs.readFileSync(file);
const all = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
const total = Math.min(all.length / 3, maxText ? Number(maxText) : Infinity);
const high = [], low = [], close = [];
for (let i = 0; i < total; i++) {
  high.push(all[3 * i]);
  low.push(all[3 * i + 1]);
  close.push(all[3 * i + 2]);
}
const window = Number(windowText);

function plainRecompute(from) {
  return ema(close, from, window, 200) + ema(close, from, window, 50) + rsi(close, from, window, 14) +
         atr(high, low, close, from, window, 14);
}

function packageRecompute(from) {
  const ti = packageRecompute.ti || (packageRecompute.ti = require('technicalindicators'));
  const c = close.slice(from, from + window), h = high.slice(from, from + window), l = low.slice(from, from + window);
  const last = (values) => values[values.length - 1];
  return last(ti.EMA.calculate({ period: 200, values: c })) + last(ti.EMA.calculate({ period: 50, values: c })) +
         last(ti.RSI.calculate({ period: 14, values: c })) +
         last(ti.ATR.calculate({ high: h, low: l, close: c, period: 14 }));
}

const recompute = mode === 'package' ? packageRecompute : plainRecompute;
recompute(0);   // loads the package before the clock starts
let sink = 0;
const start = process.cpuUsage();
for (let end = window; end <= total; end++) sink += recompute(end - window);
const used = process.cpuUsage(start);
const seconds = (used.user + used.system) / 1e6;
console.log(`candles ${total - window + 1} cpu_seconds ${seconds} sink ${sink}`);
