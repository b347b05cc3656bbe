import type { Config } from 'tailwindcss';
import { heroui } from '@heroui/react';

export default {
  content: [
    './index.html',
    './src/**/*.{ts,tsx}',
    './node_modules/@heroui/theme/dist/**/*.{js,ts,jsx,tsx}',
  ],
  // Function packages choose the width classes of their inputs at run time (style_width),
  // so none of them appears in our sources: keep every width class in the sheet.
  safelist: [
    { pattern: /^(w|min-w|max-w)-/, variants: ['sm', 'md', 'lg'] },
    'hidden',
  ],
  darkMode: 'class',
  theme: { extend: {} },
  plugins: [heroui()],
} satisfies Config;
