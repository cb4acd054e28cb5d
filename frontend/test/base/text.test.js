import { describe, expect, it } from 'vitest';
import { escapeHtml, formatThousands, roundToTenth } from '../../src/base/text.js';

describe('escapeHtml', () => {
  it.each([
    ['<script>', '&lt;script&gt;'],
    ['"&', '&quot;&amp;'],
    ['plain text 发票', 'plain text 发票'],
    ["it's", 'it&#39;s'],
    ['&lt;', '&amp;lt;'],
    [42, '42'],
  ])('%j -> %j', (input, expected) => {
    expect(escapeHtml(input)).toBe(expected);
  });
});

describe('formatThousands', () => {
  it.each([
    ['1234567.89', '1,234,567.89'],
    ['0', '0'],
    ['100', '100'],
    ['1000', '1,000'],
    ['123456', '123,456'],
    ['-1234.50', '-1,234.50'],
    [1234.5, '1,234.5'],
    ['1234.5678', '1,234.5678'],
    ['1234a', '1234a'],
    ['a1234', 'a1,234'],
    ['', ''],
  ])('%j -> %j', (input, expected) => {
    expect(formatThousands(input)).toBe(expected);
  });
});

describe('roundToTenth', () => {
  it.each([
    [1.05, 1.1],
    [1.04, 1],
    [0.96, 1],
    [0.5, 0.5],
    [0.6 - 0.1, 0.5],
    [0.8 + 0.1, 0.9],
    [1.25, 1.3],
  ])('%d -> %d', (input, expected) => {
    expect(roundToTenth(input)).toBe(expected);
  });
});
