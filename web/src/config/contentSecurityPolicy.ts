// The page's Content-Security-Policy, written into every HTML page the build
// makes (vite.config.ts). The page loads its script, styles and images only
// from its own origin (veska://localhost/ in the app, the test server's origin
// in the browser tests) and data: images, so nothing the page shows (an
// answer's image, a font, a sound, a frame) can send a request elsewhere by
// itself. It still talks to the engine, the providers, Telegram and the
// control plane by fetch and WebSocket, wherever they are configured to be.

const directives: Record<string, string[]> = {
  "default-src": ["'self'"],
  "script-src": ["'self'"],
  // React sets inline styles; a style can load nothing the rules below refuse.
  "style-src": ["'self'", "'unsafe-inline'"],
  "img-src": ["'self'", "data:"],
  "font-src": ["'self'"],
  "media-src": ["'self'"],
  "frame-src": ["'none'"],
  "object-src": ["'none'"],
  "connect-src": ["'self'", "http:", "https:", "ws:", "wss:"],
  "base-uri": ["'none'"],
  "form-action": ["'none'"],
};

/**
 * The policy's text. Vite's development server starts the page with an inline
 * script of its own, which only that server's pages may run.
 */
export function contentSecurityPolicy({ devServer }: { devServer: boolean }): string {
  return Object.entries(directives)
    .map(([name, sources]) =>
      [name, ...sources, ...(devServer && name === "script-src" ? ["'unsafe-inline'"] : [])].join(" "),
    )
    .join("; ");
}
