// The reader kit: the one header a program includes.
#pragma once

#include "readerkit/errors/ErrorDisplay.h"
#include "readerkit/errors/KitExceptions.h"
#include "readerkit/errors/TextConversion.h"
