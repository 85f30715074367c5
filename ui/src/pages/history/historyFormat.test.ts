import { afterEach, describe, expect, it } from 'vitest'
import {
  countBadge,
  groupByDay,
  shortName,
  sizeAndDate,
  sizeText,
  tileLabel,
  tileLength,
} from './historyFormat'
import type { TtsFileInfo } from './ttsFile'

function file(name: string, createdAt: number, size = 100): TtsFileInfo {
  return {
    file_path: `/lib/${name}`,
    file_name: name,
    created_at: createdAt,
    file_size: size,
    metadata: null,
  }
}

const originalTz = process.env.TZ
afterEach(() => {
  process.env.TZ = originalTz
})

describe('day groups', () => {
  it('labels today, yesterday and older days by weekday, newest day first, list order inside a day', () => {
    const now = new Date(2025, 2, 12, 0, 10) // Wednesday 12 March 2025, ten past midnight
    const files = [
      file('a.wav', new Date(2025, 2, 12, 0, 5).getTime()),
      file('b.wav', new Date(2025, 2, 11, 23, 59).getTime()), // minutes old, still yesterday
      file('c.wav', new Date(2025, 2, 12, 0, 1).getTime()),
      file('d.wav', new Date(2025, 1, 3, 9, 0).getTime()), // weeks ago: still just a weekday
      file('e.wav', new Date(2025, 2, 11, 8, 0).getTime()),
    ]
    const groups = groupByDay(files, now)
    expect(groups.map((g) => [g.label, g.date, g.files.map((f) => f.file_name)])).toEqual([
      ['Today', 'March 12, 2025', ['a.wav', 'c.wav']],
      ['Yesterday', 'March 11, 2025', ['b.wav', 'e.wav']],
      ['Monday', 'February 3, 2025', ['d.wav']],
    ])
  })

  it('orders days by date even when the list is not sorted', () => {
    const now = new Date(2025, 0, 20, 12)
    const groups = groupByDay(
      [
        file('old.wav', new Date(2025, 0, 1).getTime()),
        file('new.wav', new Date(2025, 0, 19).getTime()),
      ],
      now,
    )
    expect(groups.map((g) => g.label)).toEqual(['Yesterday', 'Wednesday'])
  })

  it('finds yesterday across a month boundary and a daylight-saving change', () => {
    process.env.TZ = 'Europe/Berlin'
    const now = new Date(2025, 3, 1, 8) // 1 April, two days after clocks went forward
    expect(groupByDay([file('x.wav', new Date(2025, 2, 31, 22).getTime())], now)[0].label).toBe(
      'Yesterday',
    )
    const afterChange = new Date(2025, 2, 31, 0, 30)
    expect(
      groupByDay([file('y.wav', new Date(2025, 2, 30, 1).getTime())], afterChange)[0].label,
    ).toBe('Yesterday')
  })

  it.each([
    ['UTC', 'January 1, 1970', 'Thursday'],
    ['America/New_York', 'December 31, 1969', 'Wednesday'],
    ['Asia/Tokyo', 'January 1, 1970', 'Thursday'],
  ])('puts a zero time on the local day of the epoch (%s)', (tz, date, label) => {
    process.env.TZ = tz
    const [group] = groupByDay([file('zero.wav', 0)], new Date(2025, 5, 1))
    expect(group.date).toBe(date)
    expect(group.label).toBe(label)
  })

  it('counts files with a singular for one', () => {
    expect([countBadge(1), countBadge(2), countBadge(0)]).toEqual(['1 file', '2 files', '0 files'])
  })
})

describe('tile texts', () => {
  it.each([
    ['abcdefghijkl.wav', 'abcdefghijkl'],
    ['abcdefghijklm.wav', 'abcdefgh...jklm'],
    ['3f2b9c1e-8a4d-4e7b-9c2a-5d6e7f8a9b0c.wav', '3f2b9c1e...9b0c'],
    ['short.wav', 'short'],
    ['', ''],
  ])('shortens %j to %j', (name, shown) => {
    expect(shortName(name)).toBe(shown)
  })

  it("tells a tile's text, length, voice and time in one sentence", () => {
    const at = new Date(2025, 2, 4, 14, 3).getTime()
    const clip = {
      ...file('a.wav', at, 44 + 2.4 * 48000),
      metadata: { text: 'Hello world', voice: 'af_heart', speed: 1, created_at: at / 1000 },
    }
    expect(tileLength(clip)).toBe('2.4 s')
    expect(tileLabel(clip)).toBe('Clip: Hello world, 2.4 seconds, af_heart, 14:03')
    // Without a sidecar the file's short name stands in for the text; no voice is known.
    expect(tileLabel(file('abcdefghijkl.wav', at, 44 + 48000))).toBe(
      'Clip: abcdefghijkl, 1 second, 14:03',
    )
  })
})

describe('panel texts', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [524288, '512 KB'],
    [1572864, '1.5 MB'],
    [1024 ** 3 * 2.25, '2.3 GB'],
    [1024 ** 4 * 3, '3072 GB'],
  ])('size %d is %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text)
  })

  it("joins size and the date in the window's time format", () => {
    const at = new Date(2025, 2, 4, 15, 5).getTime()
    expect(sizeAndDate(file('a.wav', at, 1536), new Date(2025, 2, 4, 18, 0))).toBe(
      '1.5 KB • Today 15:05',
    )
    expect(sizeAndDate(file('a.wav', at, 1536), new Date(2025, 3, 1))).toBe(
      '1.5 KB • March 4, 2025 15:05',
    )
  })
})
