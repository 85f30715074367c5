// Lint rules for the UI: the recommended JavaScript, TypeScript and Vue sets;
// formatting is left to Prettier (eslint-config-prettier turns off the rules
// that would disagree with it).
import js from '@eslint/js'
import prettier from 'eslint-config-prettier'
import vue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'

export default tseslint.config(
  { ignores: ['node_modules/', 'dist/', 'dist-*/', 'coverage/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    // TypeScript itself reports undefined names, with the DOM's types.
    files: ['**/*.ts', '**/*.vue'],
    rules: { 'no-undef': 'off' },
  },
  {
    languageOptions: {
      globals: { window: 'readonly', document: 'readonly', console: 'readonly' },
    },
    rules: {
      // Components are named by their folder (Button/Button.vue).
      'vue/multi-word-component-names': 'off',
      // Forms hand their reactive model object to child fields, which set its fields.
      'vue/no-mutating-props': ['error', { shallowOnly: true }],
      // The history grid memoises tiles inside its blocks' loop, where the memo
      // only saves work within one block; a warning until that is reworked.
      'vue/valid-v-memo': 'warn',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    // A test may mount a small host component beside the one it tests.
    files: ['**/*.test.ts'],
    rules: { 'vue/one-component-per-file': 'off' },
  },
  prettier,
)
