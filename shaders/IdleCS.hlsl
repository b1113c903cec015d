// Keeps the GPU's queue busy at idle time; does nothing.
[numthreads(1, 1, 1)]
void CSMain() {}
