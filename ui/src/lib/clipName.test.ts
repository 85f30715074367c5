import { describe, expect, it } from 'vitest'
import { clipFileName, clipTitle, firstWords } from './clipName'

describe('clip names', () => {
  it.each([
    ['Hello from the button.', 'Hello from the button.'],
    ['  one\n two\tthree  ', 'one two three'],
    ['One two three four five six seven', 'One two three four five six…'],
    ['Supercalifragilisticexpialidocious is a word that goes on', 'Supercalifragilisticexpialidocious is a word…'],
    ['x'.repeat(60), `${'x'.repeat(48)}…`],
    ['', ''],
  ])('first words of %j are %j', (text, words) => {
    expect(firstWords(text)).toBe(words)
  })

  it.each([
    ['Hello from the button.', 'af_heart', 'Hello from the button. · Heart'],
    ['', 'am_michael', 'Michael'],
    [null, 'xx_unknown', 'xx_unknown'],
  ])('title of %j with %s is %j', (text, voice, title) => {
    expect(clipTitle(text, voice)).toBe(title)
  })

  it.each([
    ['Hello from the button.', 'af_heart', 'Hello from the button. - Heart.wav'],
    ['One two three four five six seven', 'af_heart', 'One two three four five six - Heart.wav'],
    ['a/b: c*d? "e" <f> |g\\h', 'af_heart', 'ab cd e f gh - Heart.wav'],
    ['../../etc/passwd', 'af_heart', 'etcpasswd - Heart.wav'],
    ['', 'am_michael', 'Michael.wav'],
    ['???', 'bad/voice', 'badvoice.wav'],
  ])('file name of %j with %s is %j', (text, voice, name) => {
    expect(clipFileName(text, voice)).toBe(name)
  })
})
