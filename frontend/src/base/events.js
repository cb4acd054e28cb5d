// A small synchronous event bus: the page's parts announce what changed and whoever cares
// listens, instead of looking each other up. The events of the page:
//   'queue:visible'  (items)  the list the user sees (filtered and in queue order) changed; the
//                             preview lays it out again.
//   'queue:changed'  ()       the queue's size or its loading/recognition flags changed; controls
//                             that depend on them render their state.

export function createEventBus() {
  const listeners = new Map(); // name -> Set of handlers

  return Object.freeze({
    /** Subscribes; returns the unsubscribe function. */
    on(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      const set = listeners.get(name);
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => set.delete(entry);
    },
    /** Calls every handler of `name` in subscription order; a failing one does not stop the rest. */
    emit(name, payload) {
      for (const handler of Array.from(listeners.get(name) ?? [])) {
        try {
          handler(payload);
        } catch (error) {
          console.error(`[events] 处理 ${name} 失败:`, error);
        }
      }
    },
  });
}
