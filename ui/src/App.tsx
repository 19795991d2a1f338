import { useEffect } from 'preact/hooks';
import { callCommand } from './commands/client';

/** The page until the screens exist: the product name, and one call that proves the bridge answers. */
export function App() {
  useEffect(() => {
    callCommand('app_info').catch(() => {
      // Nothing to show yet: the name stays on screen either way.
    });
  }, []);
  return (
    <main class="splash">
      <h1>Talvero Zuvi</h1>
    </main>
  );
}
