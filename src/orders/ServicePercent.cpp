// The service percent that applies to a table, item, point and client, and a point's own percent.

#include <string>

#include "api/RequestContext.h"
#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "orders/OrderMethods.h"
#include "platform/Regional.h"

namespace {

// The percent is the first non-null of three: the item's own row in the discount, the row of the
// item's parent, the discount's general value. The where clause demands a link to both the point
// and the client, so the left joins to those two tables act as inner joins. A time row counts when
// now lies strictly between its dates or when both are null, which includes a discount without
// time rows; with just one date set it does not match.
constexpr const char* kDiscountServiceSql =
    "SELECT if(not t_discount_items.servicepercent is null,t_discount_items.servicepercent, "
    "if(not dip.servicepercent is null, dip.servicepercent, s_discount.servicepercent)) as "
    "servicepercenttarget FROM s_discount left join t_discount_items on s_discount.id = "
    "t_discount_items.discountid and t_discount_items.itemid=:itemid left join t_discount_items "
    "dip on s_discount.id = dip.discountid and dip.itemid in (select parentid from s_items where "
    "id = :itemid) left join t_discount_time on t_discount_time.discountid = s_discount.id left "
    "join t_discount_ap on t_discount_ap.discountid = s_discount.id left join t_discount_clients "
    "on s_discount.id = t_discount_clients.discountid where t_discount_ap.apid= :apid and "
    "t_discount_clients.clientid = :clientid and (t_discount_time.datebegin < now() and "
    "t_discount_time.dateend > now() or ((t_discount_time.datebegin is null) and  "
    "(t_discount_time.dateend is null))) limit 1;";

constexpr const char* kObjectSql = "SELECT * FROM s_objects where id = :idobj;";

// Marks the request's session to be closed on every way out.
template <class F>
struct TOnExit {
  F fAction;
  // Runs during stack unwinding too, so the action must not throw: an exception leaving a
  // destructor ends the program.
  ~TOnExit() { fAction(); }
};
// Lets the type be deduced from a lambda in braces, as in GetServicePercent.
template <class F>
TOnExit(F) -> TOnExit<F>;

}  // namespace

std::string TOrderMethods::GetServicePercent(int aObject, const std::string& aSale, int aItemId,
                                             int aPointID, int aFcashClientId) {
  const TOnExit closeSession{[] { CloseSession(); }};
  std::string vResult = "0";
  try {
    // One query for both statements.
    TQueryHandle vQuery = TakeQuery(std::string());
    double vPercent = -1;
    if (aItemId > 0) {
      vQuery->setSql(kDiscountServiceSql);
      vQuery->bindInteger("itemid", aItemId);
      vQuery->bindInteger("apid", aPointID);
      vQuery->bindInteger("clientid", aFcashClientId);
      vQuery->open();
      if (vQuery->recordCount() > 0) vPercent = vQuery->field("servicepercenttarget").asFloat();
    }
    if (vPercent == -1) {
      vQuery->setSql(kObjectSql);
      vQuery->bindInteger("idobj", aObject);
      vQuery->open();
      if (vQuery->recordCount() > 0) vPercent = vQuery->field("servicePercent").asFloat();
    }
    vResult = vPercent == -1 ? aSale : platform::Regional::current().formatFloat(vPercent);
  } catch (const std::exception& e) {
    WriteLog(std::string("Ошибка при подсчете скидки ") + e.what());
    return "0";
  }
  return vResult;
}

TJSONObject TOrderMethods::GetSaleInfo(int aPoint) {
  const int vValue =
      TQueryHelper::getValue("SELECT servicePercent FROM s_automated_point where id = :idap;",
                             "servicePercent", {{"idap", std::to_string(aPoint)}});
  TJSONObject vResult = TJSONObject::object();
  vResult["ServicePercentAP"] = std::to_string(vValue);
  return vResult;
}
