// Print requests for the POS (r_print_order), marking an order printed, and the printer of an
// item. Nothing is caught: a database error goes to the caller (the REST frame or the save).

#include <string>

#include "data/Classes.MySql.Query.h"
#include "orders/OrderMethods.h"

namespace {

constexpr const char* kPrintRequestSql =
    "insert into r_print_order(orderid, status) values(:orderid, :st)";

}  // namespace

// The result is true whenever the statement did not throw; the number of rows it changed is not
// looked at.
bool TOrderMethods::PrintOrder(int aIdOrder) {
  TQueryHelper::ExecuteSql(
      "update d_order set printed = 1, idlink_online = null where id = :orderid;",
      {{"orderid", std::to_string(aIdOrder)}});
  return true;
}

// Each status has its own switch on the current point: 1 is queued when printsubord is above 0, 2
// when printorder is. Another status, or a switch that is off, inserts nothing and still returns
// true.
bool TOrderMethods::GetPrintOrder(int aIdOrder, int Astatus) {
  const int vPrintSubOrd = TQueryHelper::getValue(
      "select printsubord from s_automated_point where id in (select key_value from c_base where "
      "key_name = 'idap')",
      "printsubord");
  const int vPrintOrder = TQueryHelper::getValue(
      "select printorder from s_automated_point where id in (select key_value from c_base where "
      "key_name = 'idap')",
      "printorder");
  const TSqlParamList vParams{{"orderid", std::to_string(aIdOrder)},
                              {"st", std::to_string(Astatus)}};
  if (vPrintSubOrd > 0 && Astatus == 1) {
    TQueryHelper::ExecuteSql(kPrintRequestSql, vParams);
  }
  if (vPrintOrder > 0 && Astatus == 2) {
    TQueryHelper::ExecuteSql(kPrintRequestSql, vParams);
    TQueryHelper::ExecuteSql("UPDATE c_base SET key_value=now() WHERE key_name='lastLocUpdated'");
  }
  return true;
}

// The current point's menu decides the source: a menuid above 0 takes t_menu_items.printer, a NULL
// or 0 one takes s_items.i_printer. The left join keeps an item absent from that menu, but its
// printer is then NULL, with no fallback to i_printer. The cross join yields no row when the point
// is not found.
int TOrderMethods::GetPrinterId(int AidItem) {
  return TQueryHelper::getValue(
      "select case when coalesce(ap.menuid, 0) > 0 then tmi.printer else s_items.i_printer end as "
      "i_printer from s_items cross join (select menuid from s_automated_point where id in (select "
      "key_value from c_base where key_name = 'idap')) ap left join t_menu_items tmi on tmi.itemid "
      "= s_items.id and ap.menuid = tmi.menuid where s_items.id =" +
          std::to_string(AidItem),
      "i_printer");
}
