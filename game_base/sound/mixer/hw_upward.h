// What the mixer update calls in the layers above it: the sequencer and
// synthesiser ticks and the hardware streams. Each is weak: a program that
// does not link that layer runs the mixer without it.
#pragma once

extern "C" {
__attribute__((weak)) void seqHandle(void);
__attribute__((weak)) void synthHandle(void);
__attribute__((weak)) void hwStreamFlushVoices(void);
__attribute__((weak)) void hwStreamUpdate(void);
}
