// Records what reaches this page, for the shell's integration test.
window.externalRan = true;
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective));
window.heard = [];
for (const name of ['ping', 'manual-score']) {
  window.__BRIVEL__.listen(name, (payload) => window.heard.push({ name, payload }));
}
