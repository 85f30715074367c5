import type { SelectOptionGroup } from '@/components/Select/types'
import { VOICE_GROUPS, voiceOptionLabel } from '@/lib/voices'

/** The voice list as drop-down sections: heading = group name, value = key, label = "Name (gender)". */
export function voiceSelectGroups(): SelectOptionGroup[] {
  return VOICE_GROUPS.map((group) => ({
    label: group.name,
    options: group.voices.map((voice) => ({ value: voice.key, label: voiceOptionLabel(voice) })),
  }))
}
