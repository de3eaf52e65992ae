// The discount and service recalculation of a new order: the client's discount at the current
// point of sale, its day-of-week and time-of-day window, else the table's (or the point's)
// service percent. The trace lines are part of the behaviour: the POS's support reads them.
//
// Every amount is computed by the server inside the statements of DiscountStatements.h (S1 to
// S23); this code only takes the branch decisions, one function per branch, each step executing
// its statements and then writing its trace lines. Nothing is caught here: an error ends the run
// and the save reports it.

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "orders/DiscountStatements.h"
#include "orders/OrderMethods.h"
#include "orders/Recalculation.h"
#include "orders/SaveDocument.h"
#include "platform/Regional.h"

namespace {

using orders::ServerNumber;

constexpr const char* kCurrentPointId =
    "(SELECT s_automated_point.ID FROM c_base INNER JOIN s_automated_point ON "
    "(s_automated_point.ID = c_base.KEY_VALUE) WHERE UPPER(c_base.KEY_NAME) = UPPER('IDAP'))";

constexpr const char* kPointPercentSql =
    "SELECT s_automated_point.servicepercent FROM c_base INNER JOIN s_automated_point ON "
    "(s_automated_point.ID = c_base.KEY_VALUE) WHERE UPPER(c_base.KEY_NAME) = UPPER('IDAP')";

std::string Str(int aValue) { return std::to_string(aValue); }

// The current point's service percent as a number; an empty or missing percent is an error.
double PointServicePercent() {
  return orders::ParseRegionalDecimal(
      TQueryHelper::getValueStr(kPointPercentSql, "servicepercent"));
}

// One step of the recalculation: executes the statements in order with the parameters, then
// writes the trace lines in order.
void Step(std::initializer_list<const char*> aStatements, const TSqlParamList& aParams,
          std::initializer_list<std::string> aTrace = {}) {
  for (const char* vSql : aStatements) TQueryHelper::ExecuteSql(vSql, aParams);
  for (const std::string& vLine : aTrace) WriteLog(vLine);
}

int DiscountValue(const char* aColumn, int aDiscountId) {
  return TQueryHelper::getValue(
      std::string("select ") + aColumn + " from s_discount where id =" + Str(aDiscountId), aColumn);
}

// The discount's switches, read when the branch needs them.
struct TDiscountFlags {
  int usePositionDiscount = 0;
  int servicePercent = 0;
  int useDiscountsInCafe = 0;
  int useServiceInCafe = 0;
  bool inCafe() const { return useDiscountsInCafe > 0 || useServiceInCafe > 0; }
};

void ReadCafeFlags(TDiscountFlags& aFlags, int aDiscountId) {
  aFlags.useDiscountsInCafe = DiscountValue("usediscountsincafe", aDiscountId);
  aFlags.useServiceInCafe = DiscountValue("useserviceincafe", aDiscountId);
}

// Lines without an item row of a per-item discount, when the order has any.
void UncoveredLines(const TDiscountFlags& aFlags, const TSqlParamList& aParams) {
  WriteLog("vCntDisPos > 0");
  Step({orders::kItemRowLinesDiscountAndService}, aParams,
       {"vCntDisPos > 0; update t_order o join t_discount_items t on t.discountid = :discountid"});
  if (aFlags.servicePercent == -1 && aFlags.inCafe()) {
    Step({orders::kUncoveredLinesPointService}, aParams,
         {"vCntDisPos > 0; vServicePercent = -1; "
          "t_order.servicesum=S_AUTOMATED_POINT.servicepercent"});
    Step({orders::kSetPointServicePercent}, aParams,
         {"vCntDisPos > 0; vServicePercent = -1; "
          "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent"});
  } else if (aFlags.servicePercent != -1 && aFlags.useServiceInCafe > 0) {
    Step({orders::kUncoveredLinesDiscountService, orders::kSetDiscountServicePercent}, aParams,
         {"vCntDisPos > 0; vServicePercent <> -1; t_order.servicesum=s_discount.servicepercent",
          "vCntDisPos > 0; vServicePercent <> -1; "
          "d_order.servicepercent=s_discount.servicepercent"});
  }
  if (aFlags.useDiscountsInCafe == 1) {
    Step({orders::kUncoveredLinesDiscountPercent, orders::kSetDiscountPercent}, aParams,
         {"vCntDisPos > 0; vUseDiscountsInCafe = 1; (t_discount_items) "
          "t_order.discountsum=s_discount.percentvalue",
          "vCntDisPos > 0; vUseDiscountsInCafe = 1; "
          "d_order.discountpercent=s_discount.percentvalue"});
  }
}

// A per-item discount without a window: item rows first, then the lines they do not cover.
void PositionDiscount(int aOrderId, int aDiscountId, TDiscountFlags aFlags) {
  WriteLog("vUsePositionDiscount = 1");
  ReadCafeFlags(aFlags, aDiscountId);
  const std::string vPercentText = aFlags.servicePercent == -1 ? ServerNumber(PointServicePercent())
                                                               : Str(aFlags.servicePercent);
  const TSqlParamList vParams{{"idorder", Str(aOrderId)},
                              {"discountid", Str(aDiscountId)},
                              {"servicepercent", vPercentText}};
  Step({orders::kSetDiscountId}, vParams);
  if (aFlags.inCafe()) {
    if (aFlags.useDiscountsInCafe > 0) Step({orders::kSetDiscountIdAndPercent}, vParams);
    if (aFlags.useServiceInCafe > 0) Step({orders::kSetServicePercentParam}, vParams);
    Step({orders::kItemRowLinesDiscountAndService}, vParams,
         {"d_order.discountid=:discountid, d_order.servicepercent=:servicepercent",
          "t_order.discountsum=t_discount_items.discountpercent, "
          "servicesum.servicepercent=t_discount_items.servicepercentt"});
  }
  const int vCntDisPos = TQueryHelper::getValue(
      "select count(o.id) as cnt from t_order o left join t_discount_items t on t.itemid = "
      "o.itemid and t.discountid = " +
          Str(aDiscountId) + " where t.itemid is null and o.orderid = " + Str(aOrderId),
      "cnt");
  if (vCntDisPos != 0) UncoveredLines(aFlags, vParams);
}

// An order-wide discount without a window: service and discount on every line, then the id.
void OrderWideDiscount(int aOrderId, int aDiscountId, TDiscountFlags aFlags) {
  WriteLog("vUsePositionDiscount <> 1");
  ReadCafeFlags(aFlags, aDiscountId);
  const TSqlParamList vParams{{"idorder", Str(aOrderId)}, {"discountid", Str(aDiscountId)}};
  if (aFlags.useServiceInCafe == 1) {
    WriteLog("vUsePositionDiscount <> 1; vUseServiceInCafe = 1");
    if (aFlags.servicePercent == -1) {
      Step({orders::kAllLinesPointService, orders::kSetPointServicePercent}, vParams,
           {"vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent = -1; "
            "t_order.servicesum=S_AUTOMATED_POINT.servicepercent",
            "vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent = -1; "
            "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent"});
    } else {
      Step({orders::kAllLinesDiscountService, orders::kSetDiscountServicePercent}, vParams,
           {"vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent <> -1; "
            "t_order.servicesum=s_discount.servicepercent",
            "vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent <> -1; "
            "d_order.servicepercent=s_discount.servicepercent"});
    }
  }
  if (aFlags.useDiscountsInCafe == 1) {
    Step({orders::kAllLinesDiscountPercent, orders::kSetDiscountPercent}, vParams,
         {"vUsePositionDiscount <> 1; vUseDiscountsInCafe = 1; "
          "t_order.discountsum=s_discount.percentvalue",
          "vUsePositionDiscount <> 1; vUseDiscountsInCafe = 1; "
          "d_order.discountpercent=s_discount.percentvalue"});
  }
  Step({orders::kSetOrderWideDiscountId}, vParams,
       {"vUsePositionDiscount <> 1; d_order.discountid=:discountid"});
}

// The discount applies at any day and time: it has no window row.
void DiscountWithoutWindow(int aOrderId, int aDiscountId) {
  WriteLog("расчет скидок, если нет временных скидок");
  TDiscountFlags vFlags;
  vFlags.usePositionDiscount = DiscountValue("usePositionDiscount", aDiscountId);
  vFlags.servicePercent = DiscountValue("servicepercent", aDiscountId);
  if (vFlags.usePositionDiscount == 1) {
    PositionDiscount(aOrderId, aDiscountId, vFlags);
  } else {
    OrderWideDiscount(aOrderId, aDiscountId, vFlags);
  }
}

struct TTimeOfDay {
  int hour = 0, minute = 0, second = 0;
  std::chrono::milliseconds sinceMidnight() const {
    return std::chrono::hours{hour} + std::chrono::minutes{minute} + std::chrono::seconds{second};
  }
};

// The time of day of a window bound: "HH:MM:SS" (a TIME column, fraction ignored) or the time
// part of "YYYY-MM-DD HH:MM:SS". NULL or an empty text is midnight; anything else, including a
// TIME outside one day, is an error that ends the recalculation.
TTimeOfDay WindowTime(const platform::db::Field& aField) {
  if (aField.isNull()) return {};
  std::string text(aField.raw());
  if (text.empty()) return {};
  if (const auto blank = text.find(' '); blank != std::string::npos) text = text.substr(blank + 1);
  if (const auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  TTimeOfDay value;
  char c1 = 0, c2 = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%2d%c%2d%c%2d%n", &value.hour, &c1, &value.minute, &c2,
                  &value.second, &consumed) != 5 ||
      c1 != ':' || c2 != ':' || consumed != static_cast<int>(text.size()) || value.hour < 0 ||
      value.hour > 23 || value.minute < 0 || value.minute > 59 || value.second < 0 ||
      value.second > 59) {
    throw platform::ConvertError("\"" + std::string(aField.raw()) +
                                 "\" не является временем суток (" + aField.name() + ")");
  }
  return value;
}

// The local time of the clock: the ISO weekday of its date (1 = Monday ... 7 = Sunday) and the
// time since its midnight, to the millisecond.
struct TLocalNow {
  int isoWeekday = 1;
  std::chrono::milliseconds sinceMidnight{0};
};

TLocalNow LocalNow(const TLocalClock& aClock) {
  using namespace std::chrono;
  const local_time<milliseconds> vLocal = aClock();
  const local_days vToday = floor<days>(vLocal);
  return TLocalNow{static_cast<int>(weekday{vToday}.iso_encoding()), vLocal - vToday};
}

// A discount whose window is in force.
void ApplyTimeDiscount(int aOrderId, int aDiscountId, int aUsePositionDiscount,
                       int aUseServiceInCafe, double aServicePercent, int aUseDiscountsInCafe) {
  if (aUsePositionDiscount == 1) {
    const int vCnt = TQueryHelper::getValue(
        "select count(o.id) as cnt from t_order o join t_discount_items t on t.itemid = o.itemid "
        "and t.discountid = " +
            Str(aDiscountId) + " where o.orderid = " + Str(aOrderId),
        "cnt");
    if (vCnt > 0) {
      const TSqlParamList vParams{{"idorder", Str(aOrderId)},
                                  {"discountid", Str(aDiscountId)},
                                  {"servicepercent", ServerNumber(aServicePercent)}};
      WriteLog(
          "Позиционная скидка по времени/дням недели, добавил в d_order, discountid, "
          "servicepercent");
      Step({orders::kSetDiscountIdAndServiceParam, orders::kItemRowLinesDiscountAndService},
           vParams, {"Позиционная скидка по времени/дням недели, добавил в t_order, discountsum"});
    }
  }
  if (aUseServiceInCafe == 1) {
    WriteLog("Скидка по времени/дням недели, aUseServiceIncafe = 1");
    const TSqlParamList vParams{{"idorder", Str(aOrderId)}, {"discountid", Str(aDiscountId)}};
    if (aServicePercent != -1) {
      Step({orders::kUncoveredLinesDiscountService, orders::kSetDiscountIdAndDiscountService},
           vParams,
           {"Скидка по времени/дням недели, t_order.servicesum=s_discount.servicepercent",
            "Скидка по времени/дням недели, d_order.servicepercent=s_discount.servicepercent"});
    } else {
      Step({orders::kAllLinesPointService, orders::kItemRowLinesService,
            orders::kSetPointServicePercent},
           vParams,
           {"Скидка по времени/дням недели, t_order.servicesum=S_AUTOMATED_POINT.servicepercent",
            "Скидка по времени/дням недели, "
            "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent"});
    }
    if (aUseDiscountsInCafe == 1) {
      Step({orders::kUncoveredLinesWindowDiscountPercent, orders::kSetWindowDiscountIdAndPercent},
           vParams,
           {"aUseDiscountsInCafe = 1 Скидка по времени/дням недели, "
            "t_order.discountsum=s_discount.percentvalue",
            "aUseDiscountsInCafe = 1 Скидка по времени/дням недели, "
            "d_order.discountpercent=s_discount.percentvalue"});
    }
  }
}

// No discount applies: the table's service percent, or the point's when there is no table or the
// table has none.
void ApplyTableService(int aOrderId) {
  WriteLog("Скидка со стола");
  const int vObjectId =
      TQueryHelper::getValue("select objectid from d_order where id =" + Str(aOrderId), "objectid");
  auto pointService = [&](const std::string& aTracePrefix) {
    const TSqlParamList vParams{{"idorder", Str(aOrderId)},
                                {"servicePercent", ServerNumber(PointServicePercent())}};
    Step({orders::kAllLinesServiceParamNoDiscount, orders::kSetServiceParamNoDiscount}, vParams,
         {aTracePrefix + "t_order.servicesum=S_AUTOMATED_POINT.servicepercent",
          aTracePrefix + "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent"});
  };
  if (vObjectId <= 0) {
    pointService("Скидка со стола; Нет стола!; ");
    return;
  }
  WriteLog("Стол: " + Str(vObjectId));
  const double vObjServicePercent = orders::ParseRegionalDecimal(TQueryHelper::getValueStr(
      "select servicepercent from s_objects where id =" + Str(vObjectId), "servicepercent"));
  if (vObjServicePercent != -1) {
    const TSqlParamList vParams{{"idorder", Str(aOrderId)},
                                {"ObjServicePercent", ServerNumber(vObjServicePercent)}};
    Step({orders::kAllLinesTableServiceNoDiscount, orders::kSetTableServiceNoDiscount}, vParams,
         {"vObjServicePercent <> -1; Скидка со стола; t_order.servicesum=:ObjServicePercent",
          "vObjServicePercent <> -1; Скидка со стола; d_order.servicepercent=:ObjServicePercent"});
  } else {
    pointService("vObjServicePercent = -1; Скидка со стола; ");
  }
}

// The client's discount at the point: without a window row it always applies; with one, only
// the first row counts, on its weekdays and within its hours (both bounds inclusive, to the
// millisecond). True when the discount applied.
bool ClientDiscount(int aOrderId, int aDiscountId, const TLocalClock& aClock) {
  TQueryHandle vWindow = TakeQuery(
      "select t.timestart, t.timeend, t.datebegin, t.dateend, t.one, t.two, t.three, t.four, "
      "t.five, t.six, t.seven, s.percentvalue, s.usePositionDiscount, s.useserviceincafe, "
      "s.servicepercent, s.usediscountsincafe from t_discount_time t join s_discount s on "
      "s.id = t.discountid where t.discountid = " +
      Str(aDiscountId));
  vWindow->open();
  if (vWindow->recordCount() == 0) {
    DiscountWithoutWindow(aOrderId, aDiscountId);
    return true;
  }
  vWindow->first();
  WriteLog("ушел считать скидку по времени/дням недели");
  const TLocalNow vNow = LocalNow(aClock);
  const int vCurDay = vNow.isoWeekday;
  const auto vStart = WindowTime(vWindow->field("timestart")).sinceMidnight();
  const auto vEnd = WindowTime(vWindow->field("timeend")).sinceMidnight();
  const auto vCurTime = vNow.sinceMidnight;
  WriteLog("текущий день с сервера: " + Str(vCurDay));
  static constexpr const char* kDayColumns[] = {"one",  "two", "three", "four",
                                                "five", "six", "seven"};
  const bool vDayOn = vWindow->field(kDayColumns[vCurDay - 1]).asInteger() == 1;
  if (vCurDay == 5 && vDayOn) WriteLog("if ((vCurDay = 5).AsInteger = 1)) then begin");
  if (!(vDayOn && vStart <= vCurTime && vCurTime <= vEnd)) return false;
  ApplyTimeDiscount(aOrderId, aDiscountId,
                    static_cast<int>(vWindow->field("usePositionDiscount").asInteger()),
                    static_cast<int>(vWindow->field("useserviceincafe").asInteger()),
                    vWindow->field("servicepercent").asFloat(),
                    static_cast<int>(vWindow->field("usediscountsincafe").asInteger()));
  if (vCurDay == 5) {
    WriteLog(
        "if CompareDateTime(vCurTime, vQuery.FieldByName(timeend).AsDateTime) = -1 then begin");
  }
  return true;
}

}  // namespace

void orders::RecalcOrderDiscounts(int aOrderId, const TLocalClock& aClock) {
  const int vClientId =
      TQueryHelper::getValue("select clientid from d_order where id =" + Str(aOrderId), "clientid");
  const int vDisClientId = TQueryHelper::getValue(
      "select discountid from t_discount_clients where discountid > 0 and clientid = " +
          Str(vClientId) + " limit 1",
      "discountid");
  const int vDiscountId = TQueryHelper::getValue(
      "select discountid from t_discount_ap where discountid > 0 and discountid = " +
          Str(vDisClientId) + " and apid = " + kCurrentPointId,
      "discountid");
  WriteLog("-=Для заказа: " + Str(aOrderId) + ", начал пересчет скидок=-");
  WriteLog("vDiscountId: " + Str(vDiscountId));
  WriteLog("vDisClientId: " + Str(vDisClientId));
  WriteLog("vClientId: " + Str(vClientId));

  if (vDiscountId <= -1) {
    ApplyTableService(aOrderId);
  } else {
    WriteLog("нашел скидку: " + Str(vDiscountId));
    if (!ClientDiscount(aOrderId, vDiscountId, aClock)) ApplyTableService(aOrderId);
  }
  WriteLog("-=Для заказа: " + Str(aOrderId) + ", пересчет скидок закончил=-");
}
