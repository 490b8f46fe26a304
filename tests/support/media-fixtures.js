// Real encoded pictures for the browser tests, made with ffmpeg at test time:
// an H.264 Baseline Annex-B stream cut into access units, and JPEG files.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function ffmpeg(args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-fx-'));
  const out = path.join(dir, 'out');
  try {
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args, out]);
    return fs.readFileSync(out);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Splits an Annex-B stream at its access unit delimiters.
export function accessUnits(stream) {
  const starts = [];
  for (let i = 0; i + 4 < stream.length; i++) {
    if (stream[i] === 0 && stream[i + 1] === 0 && stream[i + 2] === 0 && stream[i + 3] === 1 && (stream[i + 4] & 0x1f) === 9) starts.push(i);
  }
  return starts.map((s, k) => stream.subarray(s, k + 1 < starts.length ? starts[k + 1] : stream.length));
}

function hasIdr(unit) {
  for (let i = 0; i + 3 < unit.length; i++) {
    if (unit[i] === 0 && unit[i + 1] === 0 && unit[i + 2] === 1 && (unit[i + 3] & 0x1f) === 5) return true;
  }
  return false;
}

// `colors` one after another, `perColor` frames each; one key frame at the start.
export function h264Frames({ width = 320, height = 240, colors = ['red', '0x00ff00'], perColor = 5 } = {}) {
  const inputs = colors.flatMap((c) => ['-f', 'lavfi', '-i', `color=c=${c}:s=${width}x${height}:r=10:d=${perColor / 10}`]);
  const concat = `${colors.map((_, i) => `[${i}]`).join('')}concat=n=${colors.length}:v=1,format=yuv420p`;
  const stream = ffmpeg([
    ...inputs, '-filter_complex', concat,
    '-c:v', 'libx264', '-profile:v', 'baseline', '-g', '1000', '-bf', '0',
    '-x264-params', 'aud=1:repeat-headers=1', '-f', 'h264',
  ]);
  return accessUnits(stream).map((unit) => ({ width, height, codec: 'h264', keyframe: hasIdr(unit), data: [...unit] }));
}

export function jpegFile({ width = 320, height = 240, color = 'blue' } = {}) {
  return ffmpeg(['-f', 'lavfi', '-i', `color=c=${color}:s=${width}x${height}`, '-frames:v', '1', '-q:v', '3', '-f', 'mjpeg']);
}

export function jpegFrame(opts = {}) {
  const { width = 320, height = 240 } = opts;
  return { width, height, codec: 'jpeg', keyframe: true, data: [...jpegFile(opts)] };
}
