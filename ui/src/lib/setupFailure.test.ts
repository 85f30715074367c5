import { describe, expect, it } from 'vitest'
import { noteDownload, splitPipOutput } from './setupFailure'
import type { SetupProgress } from '@/stores/types'

const RETRY =
  "WARNING: Retrying (Retry(total=3, connect=None, read=None, redirect=None, status=None)) after connection broken by 'NewConnectionError(...)': /simple/torch/"

describe('splitPipOutput', () => {
  it.each([
    {
      name: "pip's ERROR lines, without the retries",
      details: [
        'Collecting torch',
        RETRY,
        RETRY,
        'ERROR: No matching distribution found for torch',
      ],
      errorLines: ['ERROR: No matching distribution found for torch'],
      otherLines: ['Collecting torch', RETRY, RETRY],
    },
    {
      name: 'a traceback ending in an exception',
      details: [
        'Traceback (most recent call last):',
        '  File "x.py", line 1',
        'OSError: [Errno 28] No space left on device',
      ],
      errorLines: ['OSError: [Errno 28] No space left on device'],
      otherLines: ['Traceback (most recent call last):', '  File "x.py", line 1'],
    },
    {
      name: 'no marked error: the last lines that are not retries',
      details: ['a', 'b', 'c', 'd', RETRY],
      errorLines: ['b', 'c', 'd'],
      otherLines: ['a', RETRY],
    },
    { name: 'nothing', details: [''], errorLines: [], otherLines: [] },
  ])('$name', ({ details, errorLines, otherLines }) => {
    expect(splitPipOutput(details.join('\n'))).toEqual({ errorLines, otherLines })
  })
})

describe('noteDownload', () => {
  const report = (over: Partial<SetupProgress>): SetupProgress => ({
    step: 'packages',
    action: 'downloading',
    item: 'torch',
    index: 1,
    count: null,
    bytes_done: 0,
    bytes_total: null,
    bytes_per_second: null,
    ...over,
  })

  it('keeps the latest numbers per file and ignores installing and unpacking', () => {
    let seen = noteDownload([], report({ bytes_done: 1, bytes_total: 100 }))
    seen = noteDownload(seen, report({ step: 'runtime', item: '', bytes_done: 5, bytes_total: 30 }))
    seen = noteDownload(seen, report({ bytes_done: 50, bytes_total: 100 }))
    seen = noteDownload(seen, report({ action: 'installing', item: '' }))
    expect(seen).toEqual([
      { item: 'Python runtime', bytesDone: 5, bytesTotal: 30 },
      { item: 'torch', bytesDone: 50, bytesTotal: 100 },
    ])
  })
})
