// The reader kit: the one header a program includes.
#pragma once

#include "readerkit/errors/ErrorDisplay.h"
#include "readerkit/errors/KitExceptions.h"
#include "readerkit/errors/TextConversion.h"
#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/ACR120UDll.h"
#include "readerkit/reader/EnumPorts.h"
#include "readerkit/reader/ACR120Base.h"
#include "readerkit/monitor/MonThread.h"
#include "readerkit/monitor/MyThread2.h"
#include "readerkit/mifare/ACR120Mifare.h"
#include "readerkit/mifare/MifareGeometry.h"
#include "readerkit/reader/CardSession.h"
#include "readerkit/monitor/MonitorWindow.h"
