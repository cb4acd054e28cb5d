import { describe, expect, it } from 'vitest';
import { errorText } from '../../src/base/errors.js';

describe('errorText', () => {
  it.each([
    [new Error('err'), 'err'],
    ['plain', 'plain'],
    [null, 'null'],
    [undefined, 'undefined'],
    [{ message: '文件缓存不存在: x' }, '文件缓存不存在: x'],
    [12, '12'],
  ])('%j -> %j', (input, expected) => {
    expect(errorText(input)).toBe(expected);
  });
});
