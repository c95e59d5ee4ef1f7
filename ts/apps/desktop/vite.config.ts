import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Every built file is its own asset (nothing inlined as a data: address), so the
// program can serve them one by one under a strict content security policy.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    sourcemap: false,
    chunkSizeWarningLimit: 4000,
    modulePreload: { polyfill: true },
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
  },
});
