import { describe, expect, it } from 'vitest';
import { availability, compare_dotted_versions } from './tools';

describe('compare_dotted_versions', () => {
  it.each([
    ['1.2', '1.10', -1],
    ['1.10', '1.2', 1],
    ['1.0', '1', 1],
    ['2', '2.0', -1],
    ['2.1', '2.1', 0],
    ['0.10.0', '0.9.5', 1],
  ])('%s against %s is %i', (a, b, expected) => {
    expect(compare_dotted_versions(a, b)).toBe(expected);
  });
});

describe('availability of a checked tool', () => {
  it.each([
    ['', undefined, { available: false }],
    ['3.1', undefined, { available: true }],
    ['1.9', { min: '1.10', max: '' }, { available: true, error: 'The installed version is too low: 1.9, at least 1.10 is required' }],
    ['2.5', { min: '', max: '2.4' }, { available: true, error: 'The installed version is too high: 2.5, at most 2.4 is required' }],
    ['1.10', { min: '1.10', max: '2' }, { available: true, error: undefined }],
  ])('version "%s" with range %j', (version, range, expected) => {
    expect(availability({ version, required_bin_version: range })).toEqual(expected);
  });
});
