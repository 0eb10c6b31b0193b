// SPDX-License-Identifier: MIT
// How the page says where a forged file differs: bytes numbered from 1 as cmp numbers them,
// neighbouring words joined into one range, and a range of one byte named as that byte.

// changedWords are the indices of the 4-byte words that differ; size is the file's length.
export function describeChangedBytes(changedWords, size) {
  const ranges = [];
  for (const word of [...changedWords].sort((a, b) => a - b)) {
    const first = 4 * word + 1;
    const last = Math.min(4 * word + 4, size);
    if (first > last) continue;
    const previous = ranges[ranges.length - 1];
    if (previous && first <= previous.last + 1) previous.last = Math.max(previous.last, last);
    else ranges.push({ first, last });
  }
  const number = (n) => n.toLocaleString('en');
  const shown = ranges.map(({ first, last }) => (first === last ? number(first) : `${number(first)}–${number(last)}`));
  const one = ranges.length === 1 && ranges[0].first === ranges[0].last;
  const list = shown.length <= 2 ? shown.join(' and ') : `${shown.slice(0, -1).join(', ')} and ${shown[shown.length - 1]}`;
  return `${one ? 'byte' : 'bytes'} ${list}`;
}
