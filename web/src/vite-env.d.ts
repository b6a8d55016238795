/// <reference types="vite/client" />

// The built-in TMDB key (a build setting, empty by default).
declare const __ZOZ_BUILTIN_TMDB_KEY__: string;
