export interface SelectOption {
  value: string
  label: string
  /** Shown muted beside the label, in the list and on the trigger (a voice's language). */
  hint?: string
}

export interface SelectOptionGroup {
  label: string
  options: SelectOption[]
}
