import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import VoiceSelect from './VoiceSelect.vue'
import { voiceSelectGroups } from './groups'

describe('VoiceSelect', () => {
  it("names the chosen voice's language, so voices of the same name stay apart", () => {
    for (const [key, shown] of [
      ['jf_alpha', 'Alpha (female) · Japanese'],
      ['hf_alpha', 'Alpha (female) · Hindi'],
      ['pm_santa', 'Santa (male) · Brazilian Portuguese'],
    ]) {
      const w = mount(VoiceSelect, { props: { modelValue: key } })
      expect(w.text().replace(/\s+/g, ' ').trim()).toBe(shown)
      w.unmount()
    }
  })

  it('gives every item its language beside the label', () => {
    const groups = voiceSelectGroups()
    expect(groups.flatMap((g) => g.options)).toHaveLength(54)
    for (const group of groups) {
      for (const option of group.options) expect(option.hint).toBe(group.label)
    }
    expect(groups[0]!.options[0]).toEqual({
      value: 'af_heart',
      label: 'Heart (female)',
      hint: 'American English',
    })
  })
})
