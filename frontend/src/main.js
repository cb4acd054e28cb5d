// Page entry (placeholder until the page is built).
