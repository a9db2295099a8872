/// @file
/// The reader kit: the one header a program includes.
///
/// @verbatim
///   CACR120Base, CACR120Mifare   the reader object, and with Mifare Classic access
///   Mifare… functions            who may do what to a block; card geometry
///   CSectorLogin, FindSectorKeys logins that may be refused; which keys open a sector
///   PlanWrites, CarryOutWrites   the one planner of every write to a card
///   PlanRestore, RekeyCard       a card image written back; a card's keys changed
///   EnumPorts                    the ports a reader may be on
///   IDriverCallLog               every driver call, for a program that diagnoses a reader
///   CCardSession                 ConnectCard ... ReleaseCard, on every path
///   WM_CARD_EVENT, CMonitorWindow the card monitor's message, and its routing
///   ICOMSrvException and kin     every failure, with code, source and message
///   StatusName, StatusCode       a failure's name as the C interface numbers it
///   READERKIT_VERSION            the kit's version (readerkit_version.h)
/// @endverbatim
#pragma once

#include "readerkit/readerkit_version.h"

#include "readerkit/errors/ErrorDisplay.h"
#include "readerkit/errors/KitExceptions.h"
#include "readerkit/errors/StatusNames.h"
#include "readerkit/errors/TextConversion.h"
#include "readerkit/mifare/ACR120Mifare.h"
#include "readerkit/mifare/CardRestore.h"
#include "readerkit/mifare/MifareAccess.h"
#include "readerkit/mifare/MifareGeometry.h"
#include "readerkit/mifare/MifareKey.h"
#include "readerkit/mifare/Rekey.h"
#include "readerkit/mifare/SectorKeys.h"
#include "readerkit/mifare/SectorLogin.h"
#include "readerkit/mifare/WritePlan.h"
#include "readerkit/ndef/MifareDirectory.h"
#include "readerkit/ndef/NdefCard.h"
#include "readerkit/ndef/NdefRecord.h"
#include "readerkit/ndef/NdefTlv.h"
#include "readerkit/monitor/CardEvents.h"
#include "readerkit/monitor/MonitorWindow.h"
#include "readerkit/monitor/MyThread2.h"
#include "readerkit/reader/ACR120Base.h"
#include "readerkit/reader/CardSession.h"
#include "readerkit/reader/DriverCallLog.h"
#include "readerkit/reader/EnumPorts.h"
#include "readerkit/reader/ReaderTypes.h"
