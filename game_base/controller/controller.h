// The OS library's serial devices: controllers, the cartridge EEPROM and the
// controller pak (memory or rumble), reached by writing a joybus command
// block into one of three PIF RAM buffers, an SI write DMA, a wait, an SI
// read DMA (the runtime executes the block in place), a wait and decoding.
#pragma once
#include <cstdint>

#include "controller_cells.h"

extern "C" {
void __osSiCreateAccessQueue(void);
void __osSiGetAccess(void);
void __osSiRelAccess(void);
uint32_t __osSiDeviceBusy(void);
int32_t __osSiRawStartDma(int32_t direction, uint32_t buffer);
int32_t __osSiRawReadIo(uint32_t address, uint32_t* result);
int32_t __osSiRawWriteIo(uint32_t address, uint32_t value);

int32_t osContInit(uint32_t mq, uint8_t* pattern, uint32_t status);
int32_t osContStartQuery(uint32_t mq);
void osContGetQuery(uint32_t status);
int32_t osContStartReadData(uint32_t mq);
void osContGetReadData(uint32_t pads);
void __osContGetInitData(uint8_t* pattern, uint32_t status);
void __osPackRequestData(uint8_t command);
void __osPackReadData(void);

int32_t osEepromProbe(uint32_t mq);
int32_t osEepromRead(uint32_t mq, uint8_t block, uint32_t buffer);
int32_t osEepromWrite(uint32_t mq, uint8_t block, uint32_t buffer);
int32_t osEepromLongRead(uint32_t mq, uint8_t block, uint32_t buffer, int32_t bytes);
int32_t osEepromLongWrite(uint32_t mq, uint8_t block, uint32_t buffer, int32_t bytes);
int32_t __osEepStatus(uint32_t mq, uint32_t status);

int32_t __osContRamRead(uint32_t mq, int32_t channel, uint16_t block, uint32_t buffer);
int32_t __osContRamWrite(uint32_t mq, int32_t channel, uint16_t block, uint32_t buffer, int32_t force);
int32_t __osPfsGetStatus(uint32_t mq, int32_t channel);
int32_t osPfsIsPlug(uint32_t mq, uint8_t* pattern);
void __osPackRamReadData(int32_t channel, uint16_t block);
void __osPackRamWriteData(int32_t channel, uint16_t block, uint32_t data);
void _MakeMotorData(int32_t channel, uint16_t block, uint32_t pattern, uint32_t out_block);
int32_t osMotorInit(uint32_t mq, uint32_t motor, int32_t channel);
int32_t osMotorStart(uint32_t motor);
int32_t osMotorStop(uint32_t motor);

uint8_t __osContAddressCrc(uint16_t block);
uint8_t __osContDataCrc(uint32_t data);
}

// One exchange on a buffer: write DMA, wait, read DMA, wait; the read's result.
int32_t controller_si_exchange(uint32_t mq, uint32_t buffer);
