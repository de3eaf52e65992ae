// The discount and service recalculation of a new order: the client's discount at the current
// point of sale, its day-of-week and time-of-day window, else the table's (or the point's)
// service percent. The trace lines are part of the behaviour: the POS's support reads them.
//
// Every amount is computed by the server inside the statements S1 to S23; this code only takes
// the branch decisions. Nothing is caught here: an error ends the run and the save reports it.

#include <chrono>
#include <cstdio>
#include <string>

#include "api/uClassServerWaiter.h"
#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "orders/DiscountStatements.h"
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

void Exec(const char* aSql, const TSqlParamList& aParams) {
  TQueryHelper::ExecuteSql(aSql, aParams);
}

// The discount applies at any day and time: it has no window row.
void DiscountWithoutWindow(int aOrderId, int aDiscountId) {
  WriteLog("расчет скидок, если нет временных скидок");
  const int vUsePositionDiscount = TQueryHelper::getValue(
      "select usePositionDiscount from s_discount where id =" + Str(aDiscountId),
      "usePositionDiscount");
  const int vServicePercent = TQueryHelper::getValue(
      "select servicepercent from s_discount where id =" + Str(aDiscountId), "servicepercent");
  auto readCafeFlags = [&](int& aUseDiscountsInCafe, int& aUseServiceInCafe) {
    aUseDiscountsInCafe = TQueryHelper::getValue(
        "select usediscountsincafe from s_discount where id =" + Str(aDiscountId),
        "usediscountsincafe");
    aUseServiceInCafe = TQueryHelper::getValue(
        "select useserviceincafe from s_discount where id =" + Str(aDiscountId),
        "useserviceincafe");
  };
  int vUseDiscountsInCafe = 0;
  int vUseServiceInCafe = 0;

  if (vUsePositionDiscount == 1) {
    WriteLog("vUsePositionDiscount = 1");
    readCafeFlags(vUseDiscountsInCafe, vUseServiceInCafe);
    const std::string vPercentText =
        vServicePercent == -1 ? ServerNumber(PointServicePercent()) : Str(vServicePercent);
    const TSqlParamList vParams{{"idorder", Str(aOrderId)},
                                {"discountid", Str(aDiscountId)},
                                {"servicepercent", vPercentText}};
    Exec(orders::kS1, vParams);
    if (vUseDiscountsInCafe > 0 || vUseServiceInCafe > 0) {
      if (vUseDiscountsInCafe > 0) Exec(orders::kS2, vParams);
      if (vUseServiceInCafe > 0) Exec(orders::kS3, vParams);
      Exec(orders::kS4, vParams);
      WriteLog("d_order.discountid=:discountid, d_order.servicepercent=:servicepercent");
      WriteLog(
          "t_order.discountsum=t_discount_items.discountpercent, "
          "servicesum.servicepercent=t_discount_items.servicepercentt");
    }
    const int vCntDisPos = TQueryHelper::getValue(
        "select count(o.id) as cnt from t_order o left join t_discount_items t on t.itemid = "
        "o.itemid and t.discountid = " +
            Str(aDiscountId) + " where t.itemid is null and o.orderid = " + Str(aOrderId),
        "cnt");
    if (vCntDisPos == 0) return;
    WriteLog("vCntDisPos > 0");
    Exec(orders::kS4, vParams);
    WriteLog(
        "vCntDisPos > 0; update t_order o join t_discount_items t on t.discountid = :discountid");
    if (vServicePercent == -1 && (vUseDiscountsInCafe > 0 || vUseServiceInCafe > 0)) {
      Exec(orders::kS5, vParams);
      WriteLog(
          "vCntDisPos > 0; vServicePercent = -1; "
          "t_order.servicesum=S_AUTOMATED_POINT.servicepercent");
      Exec(orders::kS6, vParams);
      WriteLog(
          "vCntDisPos > 0; vServicePercent = -1; "
          "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent");
    } else if (vServicePercent != -1 && vUseServiceInCafe > 0) {
      Exec(orders::kS7, vParams);
      Exec(orders::kS8, vParams);
      WriteLog(
          "vCntDisPos > 0; vServicePercent <> -1; t_order.servicesum=s_discount.servicepercent");
      WriteLog(
          "vCntDisPos > 0; vServicePercent <> -1; "
          "d_order.servicepercent=s_discount.servicepercent");
    }
    if (vUseDiscountsInCafe == 1) {
      Exec(orders::kS9, vParams);
      Exec(orders::kS10, vParams);
      WriteLog(
          "vCntDisPos > 0; vUseDiscountsInCafe = 1; (t_discount_items) "
          "t_order.discountsum=s_discount.percentvalue");
      WriteLog(
          "vCntDisPos > 0; vUseDiscountsInCafe = 1; "
          "d_order.discountpercent=s_discount.percentvalue");
    }
    return;
  }

  WriteLog("vUsePositionDiscount <> 1");
  readCafeFlags(vUseDiscountsInCafe, vUseServiceInCafe);
  const TSqlParamList vParams{{"idorder", Str(aOrderId)}, {"discountid", Str(aDiscountId)}};
  if (vUseServiceInCafe == 1) {
    WriteLog("vUsePositionDiscount <> 1; vUseServiceInCafe = 1");
    if (vServicePercent == -1) {
      Exec(orders::kS11, vParams);
      Exec(orders::kS6, vParams);
      WriteLog(
          "vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent = -1; "
          "t_order.servicesum=S_AUTOMATED_POINT.servicepercent");
      WriteLog(
          "vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent = -1; "
          "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent");
    } else {
      Exec(orders::kS12, vParams);
      Exec(orders::kS8, vParams);
      WriteLog(
          "vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent <> -1; "
          "t_order.servicesum=s_discount.servicepercent");
      WriteLog(
          "vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent <> -1; "
          "d_order.servicepercent=s_discount.servicepercent");
    }
  }
  if (vUseDiscountsInCafe == 1) {
    Exec(orders::kS13, vParams);
    Exec(orders::kS10, vParams);
    WriteLog(
        "vUsePositionDiscount <> 1; vUseDiscountsInCafe = 1; "
        "t_order.discountsum=s_discount.percentvalue");
    WriteLog(
        "vUsePositionDiscount <> 1; vUseDiscountsInCafe = 1; "
        "d_order.discountpercent=s_discount.percentvalue");
  }
  Exec(orders::kS14, vParams);
  WriteLog("vUsePositionDiscount <> 1; d_order.discountid=:discountid");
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

// The workstation's local time now, to the millisecond: the ISO weekday of the local date
// (1 = Monday ... 7 = Sunday) and the time since local midnight. The regional clock gives the local
// wall-clock time to the second, the system clock the instant to the millisecond; their
// difference, rounded to whole minutes, is the zone's offset.
struct TLocalNow {
  int isoWeekday = 1;
  std::chrono::milliseconds sinceMidnight{0};
};

TLocalNow LocalNow() {
  using namespace std::chrono;
  const auto vInstant = time_point_cast<milliseconds>(system_clock::now());
  const platform::DateTime vLocal = platform::Regional::now();
  const sys_seconds vLocalAsUtc =
      sys_days{year{vLocal.year} / month{static_cast<unsigned>(vLocal.month)} /
               day{static_cast<unsigned>(vLocal.day)}} +
      hours{vLocal.hour} + minutes{vLocal.minute} + seconds{vLocal.second};
  const auto vLocalInstant = vInstant + round<minutes>(vLocalAsUtc - floor<seconds>(vInstant));
  const sys_days vToday = floor<days>(vLocalInstant);
  return TLocalNow{static_cast<int>(weekday{vToday}.iso_encoding()), vLocalInstant - vToday};
}

}  // namespace

void TServerWaiterClass::RecalcOrderDiscounts(int aOrderId) {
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
    bool vApplied = false;
    {
      TQueryHandle vWindow = TakeQuery(
          "select t.timestart, t.timeend, t.datebegin, t.dateend, t.one, t.two, t.three, t.four, "
          "t.five, t.six, t.seven, s.percentvalue, s.usePositionDiscount, s.useserviceincafe, "
          "s.servicepercent, s.usediscountsincafe from t_discount_time t join s_discount s on "
          "s.id = t.discountid where t.discountid = " +
          Str(vDiscountId));
      vWindow->open();
      if (vWindow->recordCount() == 0) {
        DiscountWithoutWindow(aOrderId, vDiscountId);
        vApplied = true;
      } else {
        // Only the first window row counts.
        vWindow->first();
        WriteLog("ушел считать скидку по времени/дням недели");
        const TLocalNow vNow = LocalNow();
        const int vCurDay = vNow.isoWeekday;
        const auto vStart = WindowTime(vWindow->field("timestart")).sinceMidnight();
        const auto vEnd = WindowTime(vWindow->field("timeend")).sinceMidnight();
        // Both bounds inclusive, to the millisecond.
        const auto vCurTime = vNow.sinceMidnight;
        WriteLog("текущий день с сервера: " + Str(vCurDay));
        static constexpr const char* kDayColumns[] = {"one",  "two", "three", "four",
                                                      "five", "six", "seven"};
        const bool vDayOn = vWindow->field(kDayColumns[vCurDay - 1]).asInteger() == 1;
        if (vCurDay == 5 && vDayOn) WriteLog("if ((vCurDay = 5).AsInteger = 1)) then begin");
        if (vDayOn && vStart <= vCurTime && vCurTime <= vEnd) {
          ApplyTimeDiscount(aOrderId, vDiscountId,
                            static_cast<int>(vWindow->field("usePositionDiscount").asInteger()),
                            static_cast<int>(vWindow->field("useserviceincafe").asInteger()),
                            vWindow->field("servicepercent").asFloat(),
                            static_cast<int>(vWindow->field("usediscountsincafe").asInteger()),
                            vApplied);
          if (vCurDay == 5) {
            WriteLog(
                "if CompareDateTime(vCurTime, vQuery.FieldByName(timeend).AsDateTime) = -1 then "
                "begin");
          }
        }
      }
    }
    if (!vApplied) ApplyTableService(aOrderId);
  }
  WriteLog("-=Для заказа: " + Str(aOrderId) + ", пересчет скидок закончил=-");
}

void TServerWaiterClass::ApplyTimeDiscount(int aOrderId, int aDiscountId, int aUsePositionDiscount,
                                           int aUseServiceInCafe, double aServicePercent,
                                           int aUseDiscountsInCafe, bool& aApplied) {
  aApplied = true;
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
      Exec(orders::kS15, vParams);
      Exec(orders::kS4, vParams);
      WriteLog("Позиционная скидка по времени/дням недели, добавил в t_order, discountsum");
    }
  }
  if (aUseServiceInCafe == 1) {
    WriteLog("Скидка по времени/дням недели, aUseServiceIncafe = 1");
    const TSqlParamList vParams{{"idorder", Str(aOrderId)}, {"discountid", Str(aDiscountId)}};
    if (aServicePercent != -1) {
      Exec(orders::kS7, vParams);
      Exec(orders::kS16, vParams);
      WriteLog("Скидка по времени/дням недели, t_order.servicesum=s_discount.servicepercent");
      WriteLog("Скидка по времени/дням недели, d_order.servicepercent=s_discount.servicepercent");
    } else {
      Exec(orders::kS11, vParams);
      Exec(orders::kS17, vParams);
      Exec(orders::kS6, vParams);
      WriteLog(
          "Скидка по времени/дням недели, t_order.servicesum=S_AUTOMATED_POINT.servicepercent");
      WriteLog(
          "Скидка по времени/дням недели, d_order.servicepercent=S_AUTOMATED_POINT.servicepercent");
    }
    if (aUseDiscountsInCafe == 1) {
      Exec(orders::kS18, vParams);
      Exec(orders::kS19, vParams);
      WriteLog(
          "aUseDiscountsInCafe = 1 Скидка по времени/дням недели, "
          "t_order.discountsum=s_discount.percentvalue");
      WriteLog(
          "aUseDiscountsInCafe = 1 Скидка по времени/дням недели, "
          "d_order.discountpercent=s_discount.percentvalue");
    }
  }
}

void TServerWaiterClass::ApplyTableService(int aOrderId) {
  WriteLog("Скидка со стола");
  const int vObjectId =
      TQueryHelper::getValue("select objectid from d_order where id =" + Str(aOrderId), "objectid");
  auto pointService = [&](const std::string& aTracePrefix) {
    const TSqlParamList vParams{{"idorder", Str(aOrderId)},
                                {"servicePercent", ServerNumber(PointServicePercent())}};
    Exec(orders::kS20, vParams);
    Exec(orders::kS21, vParams);
    WriteLog(aTracePrefix + "t_order.servicesum=S_AUTOMATED_POINT.servicepercent");
    WriteLog(aTracePrefix + "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent");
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
    Exec(orders::kS22, vParams);
    Exec(orders::kS23, vParams);
    WriteLog("vObjServicePercent <> -1; Скидка со стола; t_order.servicesum=:ObjServicePercent");
    WriteLog(
        "vObjServicePercent <> -1; Скидка со стола; d_order.servicepercent=:ObjServicePercent");
  } else {
    pointService("vObjServicePercent = -1; Скидка со стола; ");
  }
}
