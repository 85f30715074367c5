import { describe, expect, it } from 'vitest'
import { rowAt, rowOffsets, rowWindow } from './virtualRows'

// Rows of 10 px, every fifth 30 px: tops 0 10 20 30 40 70 80 ...
const offsets = rowOffsets(100, (i) => (i % 5 === 4 ? 30 : 10))

describe('virtual rows', () => {
  it('adds up the heights', () => {
    expect([...offsets.slice(0, 7)]).toEqual([0, 10, 20, 30, 40, 70, 80])
    expect(offsets[100]).toBe(20 * 70)
  })

  it.each([
    [0, 0],
    [9.9, 0],
    [10, 1],
    [45, 4],
    [69.9, 4],
    [70, 5],
    [1399, 99],
    [5000, 99],
  ])('position %s lies in row %s', (y, row) => {
    expect(rowAt(offsets, y)).toBe(row)
  })

  it.each([
    // top, height, overscan -> start, end, before, after
    [0, 35, 0, { start: 0, end: 4, before: 0, after: 1400 - 40 }],
    [75, 20, 0, { start: 5, end: 8, before: 70, after: 1400 - 100 }],
    [75, 20, 40, { start: 3, end: 10, before: 30, after: 1400 - 140 }],
    [1380, 100, 0, { start: 99, end: 100, before: 1370, after: 0 }],
  ])('a view from %s of %s px (overscan %s) draws %j', (top, height, overscan, expected) => {
    expect(rowWindow(offsets, top, height, overscan)).toEqual(expected)
  })

  it('draws nothing for no rows', () => {
    expect(rowWindow(rowOffsets(0, () => 10), 0, 500, 100)).toEqual({ start: 0, end: 0, before: 0, after: 0 })
  })
})
