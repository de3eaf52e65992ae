// Clients: the point's cash client with the discount and service charge that apply to it, the
// client search with each client's discounts at the point, and the client name of an order.
//
// Both client statements compute the same discount columns; the time-window expression is
// written once below. Its subqueries are scalar on purpose: a discount with two window rows makes
// the statement fail, and the method answers with "Error".

#include <string>

#include "api/JsonRows.h"
#include "api/RequestContext.h"
#include "api/SearchText.h"
#include "api/uClassServerWaiter.h"

namespace {

// 1 when the discount d has a window row in force now (dates, time of day, and the flag of
// today's weekday, one = Monday ... seven = Sunday), else 0.
const std::string kDiscountIsActive =
    "COALESCE((select (select 1 from t_discount_time tw where tw.discountid = d.id and curdate() "
    "between date(tw.datebegin) and date(tw.dateend) and curtime() between tw.timestart and "
    "tw.timeend and (case weekday(curdate()) when 0 then tw.one when 1 then tw.two when 2 then "
    "tw.three when 3 then tw.four when 4 then tw.five when 5 then tw.six else tw.seven end) = 1) "
    "from t_discount_time where discountid = d.id),0) as is_active,";

// Must stay below kDiscountIsActive, which is joined in during start-up: objects of one source
// file are initialised in the order they are written. The left joins keep the cash client when it
// has no discount, and its own c.discount then applies. With usediscountsincafe = 1 and
// percentvalue = 10 the discount is 10 if t_discount_ap lists the discount for this point,
// otherwise 0. A servicepercent of -1 means the point's own percentage, and that test comes before
// the one for useserviceincafe = 0.
const std::string kCashClientSql =
    "select c.name as client_name,    ap.ID,   d.id,   ap.cashclientid,   case when "
    "d.usediscountsincafe is null then c.discount        when d.usediscountsincafe = 1 and "
    "dap.apid is not null then d.percentvalue        when d.usediscountsincafe = 0 then 0 else 0 "
    "   end as discount,   case when d.useserviceincafe is null then ap.servicepercent        "
    "when d.useserviceincafe = 1 and d.servicepercent != -1 then d.servicepercent        when "
    "d.servicepercent = -1 then ap.servicepercent        when d.useserviceincafe = 0 then 0   end "
    "as servicepercent,   " +
    kDiscountIsActive +
    "   COALESCE((select 1 from t_discount_time where discountid = d.id),0) as is_tume from "
    "c_base   join s_automated_point ap on (ap.ID = c_base.KEY_VALUE)   join s_clients c on c.id "
    "= ap.cashclientid   left join t_discount_clients dc on dc.clientid = c.id   left join "
    "s_discount d on d.id = dc.discountid   left join t_discount_ap dap on dap.apid = ap.ID and "
    "dap.discountid = d.id where upper(c_base.KEY_NAME) = upper('IDAP')";

// The inner select yields one row per client and discount assigned to this point. The outer left
// join keeps clients without one, with null discount columns, and repeats a client that has two.
// The brackets around the two LIKE tests make mark_deleted = 0 hold for both. Both tests use the
// same :str.
const std::string kClientsSql =
    "select cc.name client_name, discountid,  cc.id,  cc.name,  cc.parentid,  di.discount,  "
    "di.servicepercent,  di.is_active,  cc.isgroup,  di.is_time from s_clients cc  left join( "
    "select  clientid,  d_ap.apid, d_ap.discountid,   case when d.usediscountsincafe is null then "
    "c.discount        when d.usediscountsincafe = 1 and dap.apid is not null then "
    "d.percentvalue        when d.usediscountsincafe = 0 then 0 else 0   end as discount,   case "
    "when d.useserviceincafe is null then ap.servicepercent        when d.useserviceincafe = 1 "
    "and d.servicepercent != -1 then d.servicepercent        when d.servicepercent = -1 then "
    "ap.servicepercent        when d.useserviceincafe = 0 then 0   end as servicepercent,   " +
    kDiscountIsActive +
    "   COALESCE((select 1 from t_discount_time where discountid = d.id),0) as is_time from "
    "t_discount_ap d_ap  join t_discount_clients dc on dc.discountid = d_ap.discountid  join "
    "s_discount d on d.id = dc.discountid  join s_clients c on c.id = dc.clientid  join c_base on "
    "upper(c_base.KEY_NAME) = upper('IDAP')  join s_automated_point ap on (ap.ID = "
    "c_base.KEY_VALUE)  left join t_discount_ap dap on dap.apid = ap.ID and dap.discountid = d.id "
    "where d_ap.apid = c_base.KEY_VALUE  ) di on di.clientid = cc.id where (mark_deleted = 0) and "
    "(UPPER(name) like :str  or UPPER(search_client_name) like :str) order by cc.isgroup desc";

// Ends at the equals sign because GetOrderClientName appends the order number. The inner join
// gives no row when the order has no matching client.
const char* const kOrderClientNameSql =
    "select c.name as client_name from d_order o join s_clients c on c.id = o.clientid where "
    "o.id =";

// The spelling is_tume is also the alias in kCashClientSql, so the two must change together. The
// discount's id is left out here because GetCashClient writes that key itself.
const TKeyColumns kCashClient = {
    {"cashclientid", "cashclientid"},
    {"discount", "discount"},
    {"servicepercent", "servicepercent"},
    {"is_active", "is_active"},
    {"is_tume", "is_tume"},
    {"client_name", "client_name"},
};
// Counted from zero: client_name, ap.ID, d.id. Position is used because ap.ID and d.id differ in
// name only by case; a column added before d.id in the statement moves this number.
constexpr std::size_t kCashClientDiscountIdColumn = 2;  // d.id, the third column

// The keys name and client_name both carry cc.name.
const TKeyColumns kClientEntry = {
    {"id", "id"},
    {"name", "name"},
    {"discount", "discount"},
    {"servicepercent", "servicepercent"},
    {"parentid", "parentid"},
    {"is_active", "is_active"},
    {"is_time", "is_time"},
    {"client_name", "client_name"},
    {"discountid", "discountid"},
    {"isgroup", "isgroup"},
};

}  // namespace

TJSONObject TServerWaiterClass::GetCashClient() {
  // Declared first so that it runs last, after the query handle inside the lambda has been
  // released, on an early return as well.
  TOnScopeExit closeSession([] { CloseSession(); });
  TJSONObject result = TJSONObject::object();
  ReportErrors(result, "Ошибка при получении информации о заказе GetCashClient", [&] {
    TQueryHandle query = TakeQuery(kCashClientSql);
    query->open();
    // Without an IDAP row, its point or that point's cash client there is nothing to report, and
    // the object stays empty.
    if (query->recordCount() == 0) {
      return;
    }
    AddRowValues(result, *query, kCashClient);
    const platform::db::Field discountId = query->field(kCashClientDiscountIdColumn);
    // The answer is text either way: id 7 becomes "7", and an id of 0 becomes "-1".
    result["discountid"] = discountId.asInteger() > 0 ? discountId.asString() : "-1";
  });
  return result;
}

TWireObject TServerWaiterClass::GetClient(const std::string& aClient) {
  TOnScopeExit closeSession([] { CloseSession(); });
  return ReadList(kClientsSql, kClientEntry, "ClientInfo", "ClientList",
                  "Ошибка при получении клиентов ", [&](platform::db::Query& aQuery) {
                    // The text is upper-cased to match UPPER() in the statement and may stand
                    // anywhere in the name: "ann" is searched as "%ANN%". An empty search gives
                    // "%%", which matches every name that is not null.
                    aQuery.bindText("str", "%" + UpperCaseText(aClient) + "%");
                  });
}

std::string TServerWaiterClass::GetOrderClientName(int aOrderId) {
  // The parameter is an int, so only a number can be appended: 15 ends the statement with "o.id
  // =15". The column asked for must match the alias in the statement.
  return TQueryHelper::getValueStr(kOrderClientNameSql + std::to_string(aOrderId), "client_name");
}
