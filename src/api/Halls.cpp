// Halls and tables: the halls of the current point with the tables that belong to no hall, the
// tables of a hall with their busy state, and one waiter's open orders on a table.
//
// A table is busy while a t_object_design_link row links it to an order with closed = 0. Ids go
// into the statement text only as integers.

#include <string>

#include "api/JsonRows.h"
#include "api/RequestContext.h"
#include "api/uClassServerWaiter.h"

namespace {

// Union all matches columns by position and takes their names from the first select, so both
// halves must list the same columns in the same order. A hall has NULL in the table columns; a
// table has -1 as pointid and its own id in both id and objectid. For a free table idlink and
// idorder stay NULL and go out as "", while orderCnt and the coalesced columns give 0.
const char* const kHallsSql =
    "select   id,   name,   pointid,   null as objectid,   null as idlink,   null as idorder,   "
    "null as orderCnt,   null as discountsum,   null as isprinted,   null as empId from "
    "s_location where pointid in (select key_value from c_base where key_name = 'idap') union all "
    "select   id,   name,   -1 as pointid,   s_objects.id as objectid,   (select l.id from "
    "t_object_design_link l join d_order do1 on do1.id = l.orderid where l.objectid = "
    "s_objects.id and do1.closed = 0 LIMIT 1) as idlink,   (select l.orderid from "
    "t_object_design_link l join d_order do2 on do2.id = l.orderid where l.objectid = "
    "s_objects.id and do2.closed = 0 LIMIT 1) as idorder,   (select count(*) from "
    "t_object_design_link l join d_order do2 on do2.id = l.orderid where l.objectid = "
    "s_objects.id and do2.closed = 0) as orderCnt,   coalesce((select do2.discountsum from "
    "t_object_design_link l join d_order do2 on do2.id = l.orderid where l.objectid = "
    "s_objects.id and do2.closed = 0 LIMIT 1), 0) as discountsum,   coalesce((select do2.printed "
    "from t_object_design_link l join d_order do2 on do2.id = l.orderid where l.objectid = "
    "s_objects.id and do2.closed = 0 LIMIT 1), 0) as isprinted,   coalesce((select "
    "do2.employeeid from t_object_design_link l join d_order do2 on do2.id = l.orderid where "
    "l.objectid = s_objects.id and do2.closed = 0 LIMIT 1), 0) as empId from s_objects where "
    "locationid = 0 ";

// Casting to BINARY first makes the server read the stored bytes as utf8 instead of converting
// them from the column's own character set. There is no id or pointid column here, which is why
// kTableEntry lacks those keys.
const char* const kTablesSql =
    "select CONVERT(CAST(s_objects.name as BINARY) USING utf8) as name, s_objects.id as "
    "objectid,  (select l.id from t_object_design_link l join d_order do1 on do1.id = l.orderid "
    "where l.objectid = s_objects.id and  do1.closed = 0 LIMIT 1) as idlink, (select l.orderid "
    "from t_object_design_link l join d_order do2 on do2.id = l.orderid where  l.objectid = "
    "s_objects.id and do2.closed = 0 LIMIT 1) as idorder, (select count(*) from "
    "t_object_design_link l join  d_order do2 on do2.id = l.orderid where l.objectid = "
    "s_objects.id and do2.closed = 0) as orderCnt, coalesce((select  do2.discountsum from "
    "t_object_design_link l join d_order do2 on do2.id = l.orderid where l.objectid = "
    "s_objects.id and  do2.closed = 0 LIMIT 1), 0) as discountsum, coalesce((select do2.printed "
    "from t_object_design_link l join d_order do2 on  do2.id = l.orderid where l.objectid = "
    "s_objects.id and do2.closed = 0 LIMIT 1), 0) as isprinted, coalesce((select  do2.employeeid "
    "from t_object_design_link l join d_order do2 on do2.id = l.orderid where l.objectid = "
    "s_objects.id and  do2.closed = 0 LIMIT 1), 0) as empId from s_objects where "
    "s_objects.locationid = :locationId;";

// Has no group by, so it gives one row even when nothing matches. isbusy adds the table id and the
// waiter condition to the end.
const char* const kBusyCountSql =
    "select count(do2.employeeid) as cng from t_object_design_link l join d_order do2 on do2.id = "
    "l.orderid where do2.closed = 0 and l.objectid = ";

const char* const kWaiterOrderOnTableSql =
    "select l.orderid from t_object_design_link l join d_order do2 on do2.id = l.orderid where "
    "l.objectid = :objectid and do2.closed = 0 and do2.employeeid = :employeeid limit 1";

// The join to s_clients drops orders without a matching client, and concat gives NULL if one of
// its parts is NULL. A totalsum of 150 and a client Anna read "Счет на: 150, клиент: Anna".
const char* const kWaiterOrdersOnTableSql =
    "select d_order.id, concat('Счет на: ', d_order.totalsum, ', клиент: ', s_clients.name) as "
    "info from t_object_design_link join d_order on d_order.id = t_object_design_link.orderid "
    "join s_clients on  s_clients.id = d_order.clientid where d_order.closed = 0 and "
    "t_object_design_link.objectid = :objectid  and d_order.employeeid = :empId;";

// Columns are found by name, so this order sets only the order of keys in an entry and need not
// follow the select.
const TKeyColumns kHallEntry = {
    {"id", "id"},
    {"name", "name"},
    {"pointid", "pointid"},
    {"objectid", "objectid"},
    {"idlink", "idlink"},
    {"idorder", "idorder"},
    {"isprinted", "isprinted"},
    {"empId", "empId"},
    {"discountsum", "discountsum"},
    {"orderCnt", "orderCnt"},
};

const TKeyColumns kTableEntry = {
    {"objectid", "objectid"},       {"name", "name"},           {"idlink", "idlink"},
    {"idorder", "idorder"},         {"isprinted", "isprinted"}, {"empId", "empId"},
    {"discountsum", "discountsum"}, {"orderCnt", "orderCnt"},
};

// The reply's keys differ from the column names: orderId is read from id and orderTitle from info.
const TKeyColumns kOrderEntry = {{"orderId", "id"}, {"orderTitle", "info"}};

}  // namespace

TWireObject TServerWaiterClass::GetLocation() {
  TOnScopeExit closeSession([] { CloseSession(); });
  return ReadList(kHallsSql, kHallEntry, nullptr, "LocationList",
                  "Ошибка При получении списка помещений ", NoBindings);
}

TWireObject TServerWaiterClass::GetObject(int aPointId) {
  TOnScopeExit closeSession([] { CloseSession(); });
  return ReadList(kTablesSql, kTableEntry, nullptr, "ObjectList",
                  "Ошибка При получении списка столов ",
                  [&](platform::db::Query& aQuery) { aQuery.bindInteger("locationId", aPointId); });
}

int TServerWaiterClass::isbusy(int aObject, int aEmpId) {
  TOnScopeExit closeSession([] { CloseSession(); });
  TQueryHandle query = TakeQuery(kBusyCountSql + std::to_string(aObject) +
                                 " and do2.employeeid = " + std::to_string(aEmpId));
  query->open();
  if (query->recordCount() == 0) {
    return 0;
  }
  return static_cast<int>(query->field("cng").asInteger());
}

// GetPointID turns getValue's -1 into 0, but here the value is returned unchanged.
int TServerWaiterClass::getOrderObject(int aObject, int aEmpId) {
  return TQueryHelper::getValue(
      kWaiterOrderOnTableSql, "orderid",
      {{"objectid", std::to_string(aObject)}, {"employeeid", std::to_string(aEmpId)}});
}

TWireObject TServerWaiterClass::getOrderToObject(int aObjectId, int aEmpId) {
  TOnScopeExit closeSession([] { CloseSession(); });
  return ReadList(kWaiterOrdersOnTableSql, kOrderEntry, nullptr, "OrderList",
                  "Ошибка при получении информации о столах ", [&](platform::db::Query& aQuery) {
                    aQuery.bindInteger("objectid", aObjectId);
                    aQuery.bindInteger("empId", aEmpId);
                  });
}
