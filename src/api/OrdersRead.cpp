// Orders, shifts and point queries: an order by the phone's guid, a waiter's open orders in a
// shift, an order's header and lines, the printed and closed flags, the highest order number of a
// shift, the point's open shift and its guest-count setting.
//
// Ids go into the statement text only as integers; the phone's texts are bound as parameters.

#include <string>

#include "api/JsonRows.h"
#include "api/RequestContext.h"
#include "api/uClassServerWaiter.h"

namespace {

// The left join keeps an order whose objectid matches no s_objects row; coalesce then gives it
// idboject 0 and the name 'не указан'. kOrderHeader reads the alias idboject in just this
// spelling, so the two must change together.
const char* const kOrderByGuidSql =
    "select d_order.printed, d_order.id, d_order.discountsum, coalesce(s_objects.id, 0) as "
    "idboject, coalesce(s_objects.name, 'не указан') as name, d_order.totalsum from d_order left "
    "join s_objects on (s_objects.id = d_order.objectid) where d_order.waiter_guid = :guid";

// Selects idout besides the columns of kOrderByGuidSql, for kShiftOrderEntry. There is no order
// by, so the sequence of the orders is left to the database.
const char* const kShiftOrdersSql =
    "select d_order.idout, d_order.printed, d_order.id, d_order.discountsum, "
    "coalesce(s_objects.id, 0) as idboject,  coalesce(s_objects.name, 'не указан') as name, "
    "d_order.totalsum as totalsum from d_order left join s_objects on (s_objects.id  = "
    "d_order.objectid) where changeid = :cid and d_order.idautomated_point = :idp and closed = 0 "
    "and d_order.employeeid = :empid";

// objectid has no fallback here, unlike idboject above: an order without a matching object has a
// NULL objectid, while its name becomes 'не определен'.
const char* const kOrderInfoSql =
    "select d_order.idout, s_objects.id as objectid, d_order.id, printed, totalsum as totalsum, "
    "ifnull(s_objects.name, 'не определен') as  Objectname from d_order left join s_objects on "
    "s_objects.id =  d_order.objectid where d_order.id = :orderid";

// The outer join keeps an order line whose item is missing from s_items; its name and
// t_menu_itemsid are then NULL.
const char* const kOrderLinesSql =
    "select\tt_order.servicesum, t_order.discountsum, "
    "t_order.id,t_order.price,t_order.quantity,s_items.name,s_items.id as t_menu_itemsid from "
    "t_order left outer join s_items on (s_items.id = t_order.itemid) where t_order.orderid = "
    ":orderid";

// Ends at the equals sign because isPrintered appends the id; a decimal int cannot bring in other
// SQL text.
const char* const kOrderPrintedSql = "select printed from d_order where id = ";

// The cast makes max compare numbers: as text, '9' would rank above '10'. An aggregate without
// group by yields one row even for a shift without orders, with NULL as idout.
const char* const kShiftMaxIdOutSql =
    "select max(cast(idout as SIGNED)) as idout from d_order where d_order.changeid = :idc";

// GetLastSmen reads a single row, so the descending id decides which shift it answers with when
// several are open: the one with the highest id.
const char* const kOpenShiftsSql =
    "select * from d_changes where closed = 0 and idautomated_point = (SELECT key_value FROM "
    "c_base WHERE key_name ='idap') order by id desc;";

const char* const kShiftSql = "select * from d_changes where id = ";

const char* const kGuestCountSql = "select askguestcount from s_automated_point where id = :idap;";

// An order header; "idout" only in a shift's list.
const TKeyColumns kOrderHeader = {
    {"id", "id"},
    {"objectid", "idboject"},
    {"Objectname", "name"},
    {"TotalSum", "totalsum"},
    {"discountsum", "discountsum"},
    {"printed", "printed"},
};
// Kept apart from kOrderHeader because kOrderByGuidSql selects no idout column.
const TKeyColumns kShiftOrderEntry = {
    {"id", "id"},
    {"objectid", "idboject"},
    {"Objectname", "name"},
    {"TotalSum", "totalsum"},
    {"discountsum", "discountsum"},
    {"printed", "printed"},
    {"idout", "idout"},
};

// The source columns differ from kOrderHeader: kOrderInfoSql names them Objectname and objectid,
// not name and idboject.
const TKeyColumns kOrderInfo = {
    {"id", "id"},           {"Objectname", "Objectname"}, {"TotalSum", "totalsum"},
    {"printed", "printed"}, {"objectid", "objectid"},     {"idout", "idout"},
};

const TKeyColumns kOrderLineEntry = {
    {"id", "id"},
    {"price", "price"},
    {"quantity", "quantity"},
    {"servicesum", "servicesum"},
    {"discountsum", "discountsum"},
    {"name", "name"},
    {"t_menu_itemsid", "t_menu_itemsid"},
};

// The first row of the query that aPrepare binds, under aKeys, added to aResult inside the
// method's error edge; no row adds nothing.
void ReadFirstRow(TJSONObject& aResult, const char* aSql, TKeyColumns aKeys,
                  std::string_view aLogPrefix, const TPrepareQuery& aPrepare) {
  // Taking, binding and opening the query all happen inside the lambda, so a failure in any of
  // them reaches ReportErrors with aResult at hand.
  ReportErrors(aResult, aLogPrefix, [&] {
    TQueryHandle query = TakeQuery(aSql);
    // Parameters have to be bound before open runs the statement.
    aPrepare(*query);
    query->open();
    if (query->recordCount() > 0) {
      AddRowValues(aResult, *query, aKeys);
    }
  });
}

// True when the first row of aSql has aColumn equal to 1; false without a row.
bool FirstRowFlag(platform::db::Query& aQuery, const char* aColumn) {
  // The row count is tested first, so the field is not read from an empty result. A value other
  // than 1 counts as false.
  return aQuery.recordCount() > 0 && aQuery.field(aColumn).asInteger() == 1;
}

}  // namespace

// The object is returned as text, so the phone gets a JSON string that itself holds JSON, where
// GetOrderInfo returns the object. The replace handler keeps dump from throwing on bytes that are
// not UTF-8.
std::string TServerWaiterClass::GetOrder(const std::string& aOrderGuid) {
  TOnScopeExit closeSession([] { CloseSession(); });
  TJSONObject result = TJSONObject::object();
  ReadFirstRow(result, kOrderByGuidSql, kOrderHeader,
               "Ошибка при получении информации о заказе GetOrder",
               [&](platform::db::Query& aQuery) { aQuery.bindText("guid", aOrderGuid); });
  // Compact, letters outside ASCII as they are; the frame's envelope escapes them.
  return result.dump(-1, ' ', false, TJSONObject::error_handler_t::replace);
}

TWireObject TServerWaiterClass::GetOrderCharge(int aidChange, int aPointID,
                                               const std::string& aEmpId) {
  TOnScopeExit closeSession([] { CloseSession(); });
  // nullptr stands where GetOrderItem passes "OrderItemCount": this list names no count key.
  return ReadList(kShiftOrdersSql, kShiftOrderEntry, nullptr, "OrderChande",
                  "Ошибка при получении информации о заказе GetOrderCharge",
                  [&](platform::db::Query& aQuery) {
                    aQuery.bindInteger("cid", aidChange);
                    aQuery.bindInteger("idP", aPointID);
                    aQuery.bindText("empid", aEmpId);
                  });
}

TJSONObject TServerWaiterClass::GetOrderInfo(int aOrderId) {
  TOnScopeExit closeSession([] { CloseSession(); });
  TJSONObject result = TJSONObject::object();
  // An unknown order id matches no row, so no order keys are added and the phone must cope with
  // their absence.
  ReadFirstRow(result, kOrderInfoSql, kOrderInfo, "Ошибка при получении информации о заказе ",
               [&](platform::db::Query& aQuery) { aQuery.bindInteger("orderid", aOrderId); });
  return result;
}

TWireObject TServerWaiterClass::GetOrderItem(int aOrderId) {
  TOnScopeExit closeSession([] { CloseSession(); });
  return ReadList(kOrderLinesSql, kOrderLineEntry, "OrderItemCount", "OrderItem",
                  "Ошибка при получении позиций чека",
                  [&](platform::db::Query& aQuery) { aQuery.bindInteger("orderid", aOrderId); });
}

// An order that does not exist reads as not printed. There is no error edge here, so a database
// exception leaves the method, after the session is closed.
bool TServerWaiterClass::isPrintered(int aIdOrder) {
  // Declared before the query handle, so it is destroyed after it: the handle goes first, then the
  // session is closed.
  TOnScopeExit closeSession([] { CloseSession(); });
  TQueryHandle query = TakeQuery(kOrderPrintedSql + std::to_string(aIdOrder));
  query->open();
  return FirstRowFlag(*query, "printed");
}

int TServerWaiterClass::GetIdOut(int aIdChange) {
  return TQueryHelper::getValue(kShiftMaxIdOutSql, "idout", {{"idc", std::to_string(aIdChange)}});
}

// The phone tells the two outcomes apart by Status, a string: "0" comes with a message only, "1"
// with the shift id in Charge and its dates in Text.
TJSONObject TServerWaiterClass::GetLastSmen() {
  TOnScopeExit closeSession([] { CloseSession(); });
  TJSONObject result = TJSONObject::object();
  TQueryHandle query = TakeQuery(kOpenShiftsSql);
  query->open();
  if (query->recordCount() == 0) {
    result["Text"] = "нет данных о смене";
    result["Status"] = "0";
    return result;
  }
  result["Status"] = "1";
  // This is the d_changes id, the same id by which isClosedSmen looks a shift up.
  result["Charge"] = query->field("id").asString();
  result["Text"] = "смена с: " + query->field("dtopen").asString() + " по " +
                   query->field("dtclosed").asString();
  return result;
}

bool TServerWaiterClass::isClosedSmen(int aIdSmen) {
  TOnScopeExit closeSession([] { CloseSession(); });
  // Set only once the row has been read: an unknown shift gives false, and so does a failure that
  // LogErrors does not pass on. False therefore does not prove that the shift is open.
  bool closed = false;
  LogErrors("Ошибка выполнения isClosedSmen", [&] {
    TQueryHandle query = TakeQuery(kShiftSql + std::to_string(aIdSmen));
    query->open();
    closed = FirstRowFlag(*query, "closed");
  });
  return closed;
}

TJSONObject TServerWaiterClass::GetAPInfo(int aPoint) {
  TJSONObject result = TJSONObject::object();
  // The setting goes out as text, so a value of 1 reaches the phone as "1".
  result["askguestcount"] = std::to_string(
      TQueryHelper::getValue(kGuestCountSql, "askguestcount", {{"idap", std::to_string(aPoint)}}));
  return result;
}
