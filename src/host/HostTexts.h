#pragma once
// The texts the host part shows and logs. The cashier's support reads the log by these exact
// lines, so they are kept in one place and used as they stand.

#include <string>

namespace host_texts {

// Control window
inline constexpr const char* kCaption = "Kestrova Plugins";
inline constexpr const char* kHeadline =
    "для подключения мобильного телефона официанта отсканируйте QR код";
inline constexpr const char* kPageQrCode = "QR code";
inline constexpr const char* kPageAddition = "Дополнительно";
inline constexpr const char* kPageLog = "Лог работы";
inline constexpr const char* kLocalNotification = "Локальные уведомления";
inline constexpr const char* kPushTest = "Тест";
inline constexpr const char* kHide = "закрыть окно";
// In place of the oldest log lines the window dropped before it could show them.
inline constexpr const char* kLogLinesDropped = "пропущено строк лога: %s";
// The window could not be made (no desktop to make it on): the service runs without it.
inline constexpr const char* kOpCreateWindow = "Создание окна управления";

// Information blocks of the log
inline constexpr const char* kInfoBegin = "*** служебная информация ***";
inline constexpr const char* kInfoEnd = "***";
inline constexpr const char* kVersionPrefix = "Версия компонента: ";
inline constexpr const char* kLocalIp = "IP компьютера!: %s;";
inline constexpr const char* kDbHost = "IP сервера БД: %s;";
inline constexpr const char* kWorkplace = "ID рабочего места: %s;";
inline constexpr const char* kEmployee = "IdEmp: %s";

// Pairing code
inline constexpr const char* kQrBuilding = "Идет построение QR-кода, пожалуйста подождите.";
inline constexpr const char* kNoWorkplace = "Нет информации о данном рабочем месте";
inline constexpr const char* kOpReadWorkplace = "Считывание данных рабочего места";
inline constexpr const char* kOpBuildQr = "Построение QR-кода";

// Database and the waiter account
inline constexpr const char* kOpConnect = "Подключение к БД Kestrava";
inline constexpr const char* kOpGrant = "Предоставление прав пользователю: waiterUser";
inline constexpr const char* kFileErrorPrefix = "Ошибка: ";
inline constexpr const char* kOpCheckServer = "Проверка сервера БД";
inline constexpr const char* kNoWaiterPassword =
    "не задан параметр WaiterAccountPassword (TRIVODESK_WAITER_ACCOUNT_PASSWORD); учётная "
    "запись waiterUser не создана";

// Servers
inline constexpr const char* kSocketServerStarted = "сокет сервер запущен";
inline constexpr const char* kOpStartHttp = "Запуск HTTP сервера";
inline constexpr const char* kOpStartSocket = "Запуск сокет сервера";
inline constexpr const char* kOpStartPoller = "Запуск опроса готовых блюд";
inline constexpr const char* kOpWriteLogFile = "Запись в файл журнала";

// Notification options
inline constexpr const char* kOpNotificationSetting = "Настройка уведомлений";
inline constexpr const char* kOpPushTest = "Тестовое уведомление";
inline constexpr const char* kPushTestSent = "Тестовое уведомление отправлено на все устройства";
inline constexpr const char* kOpStartService = "Запуск службы";

}  // namespace host_texts

// One "%s" of a log text replaced by the value.
std::string FillText(const char* aFormat, const std::string& aValue);

// The error line of the window's log: "%s: во время операции: %s; возникла ошибка: %s" with the
// current local date and time (regional short date, a blank, long time), the operation and the
// error text.
std::string FormatErrorLine(const std::string& aOperation, const std::string& aMessage);
