// In runs driven by the end-to-end tests only: dialogs opened on request, so the tests can
// stack them over the screens' own and count their onClose calls.

import { h } from './dom';
import { openModal, setNextModalOnClose, type ModalHandle } from './modal';

declare global {
  interface Window {
    quarnelTest?: {
      openModal(title: string, viaNextOnClose: boolean): number;
      close(index: number): void;
      closed(index: number): number;
    };
  }
}

export function installAutomationHooks(): void {
  const handles: ModalHandle[] = [];
  const closed: number[] = [];
  Object.defineProperty(window, 'quarnelTest', {
    value: Object.freeze({
      openModal(title: string, viaNextOnClose: boolean) {
        const index = handles.length;
        closed[index] = 0;
        const onClose = () => {
          closed[index] = (closed[index] ?? 0) + 1;
        };
        if (viaNextOnClose) setNextModalOnClose(onClose);
        handles.push(openModal(title, h('input', { type: 'text', name: `test${index}` }), viaNextOnClose ? {} : { onClose }));
        return index;
      },
      close: (index: number) => handles[index]?.close(),
      closed: (index: number) => closed[index] ?? 0,
    }),
  });
}
