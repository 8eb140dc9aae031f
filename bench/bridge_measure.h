#pragma once
// The in-page timing loop both sides of the bridge benchmark run, so the app
// and the bare window are measured by the same code. `call()` makes one call
// and resolves once its reply has been parsed; arguments[0] is the number of
// blocks. The page's clock has coarse steps, so calls are timed in blocks of
// 20. Resolves with the ms per call of each block.
inline constexpr const char* kBridgeMeasureLoop = R"JS(
  const perCall = [];
  for (let block = 0; block < blocks; block++) {
    const t = performance.now();
    for (let i = 0; i < 20; i++) await call();
    perCall.push((performance.now() - t) / 20);
  }
  return perCall;
)JS";
