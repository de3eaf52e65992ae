// Pricing of the lines a save added to an existing order, from the percents stored on its
// header, and the recomputation of every line's amount to pay and of the header's sums.
// Nothing is caught: inside a save an error ends the save; as a REST call it becomes the frame's
// error reply.

#include <string>
#include <vector>

#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "orders/Classes.order.h"
#include "orders/OrderMethods.h"
#include "orders/Recalculation.h"
#include "orders/SaveDocument.h"

namespace {

std::string Str(int aValue) { return std::to_string(aValue); }

// The newest line of the order with this item, price and quantity: the one the save inserted.
std::string LineLookupSql(const TOrderItem& aItem) {
  // Price and quantity go through ServerNumber because a regional comma, as in 1,5, would break
  // the SQL literal.
  return "select id from t_order where orderid = " + Str(aItem.aOrderId) +
         " and itemid = " + Str(aItem.aItemId) +
         " and price = " + orders::ServerNumber(aItem.aPrice) +
         " and quantity = " + orders::ServerNumber(aItem.aQuantity) + " order by id desc limit 1";
}

}  // namespace

// Works in two passes: the header's percents are applied to each added line first, then the
// discount's per-item percents replace them where they exist. The order id is taken from the first
// element, so the list must hold lines of one order, already inserted. salesum and the header's
// sums are left to ActualOrderServicePercent, which the save calls afterwards.
void orders::RecalcAddedItems(const std::vector<TOrderItem>& alistItemOrder) {
  if (alistItemOrder.empty()) return;
  const int vOrderId = alistItemOrder.front().aOrderId;
  WriteLog("Начал пересчет вновь добавленных товаров для счета: " + Str(vOrderId));
  // The three header values are read once, before the loop, and hold for all the lines. getValue
  // delivers them as int.
  const int vDiscountId = TQueryHelper::getValue(
      "select discountid from d_order where id =" + Str(vOrderId), "discountid");
  const int vServicePercent = TQueryHelper::getValue(
      "select servicepercent from d_order where id =" + Str(vOrderId), "servicepercent");
  const int vDiscountPercent = TQueryHelper::getValue(
      "select discountpercent from d_order where id =" + Str(vOrderId), "discountpercent");

  for (const TOrderItem& iOrderItem : alistItemOrder) {
    WriteLog("for var iOrderItem: TOrderItem in alistItemOrder do begin v4");
    const std::string vSql = LineLookupSql(iOrderItem);
    WriteLog("vSql: " + vSql);
    const int vOrderItemId = TQueryHelper::getValue(vSql, "id");
    WriteLog("vOrderItemId: " + Str(vOrderItemId));
    WriteLog("vServicePercent: " + Str(vServicePercent));
    WriteLog("vDiscountPercent: " + Str(vDiscountPercent));
    // An id of zero or less means no line matched, so there is nothing to update.
    if (vOrderItemId <= 0) continue;
    // A percent of -1 leaves the stored amount as the insert wrote it, while 0 overwrites it with
    // zero. With sum 200 and 10 percent, servicesum becomes 20.
    if (vServicePercent != -1) {
      TQueryHelper::ExecuteSql("update t_order set servicesum = ((sum * " + Str(vServicePercent) +
                               " / 100)) where id = " + Str(vOrderItemId));
      WriteLog("vServicePercent для : " + Str(vOrderItemId) +
               ", vServicePercent:" + Str(vServicePercent));
    }
    if (vDiscountPercent != -1) {
      TQueryHelper::ExecuteSql("update t_order set discountsum = (sum * " + Str(vDiscountPercent) +
                               " / 100) where id =" + Str(vOrderItemId));
      WriteLog("vDiscountPercent для: " + Str(vOrderItemId) +
               ", vDiscountPercent:" + Str(vDiscountPercent));
    }
  }

  // Unless the discount is flagged for per-item percents, the amounts from the first pass stand.
  if (TQueryHelper::getValue(
          "select usePositionDiscount from s_discount where id =" + Str(vDiscountId),
          "usePositionDiscount") != 1) {
    return;
  }
  WriteLog("vUsePositionDiscount = 1");
  for (const TOrderItem& iOrderItem : alistItemOrder) {
    const std::string vSql = LineLookupSql(iOrderItem);
    WriteLog("vSql: " + vSql);
    const int vOrderItemId = TQueryHelper::getValue(vSql, "id");
    if (vOrderItemId <= 0) continue;
    // The inner join leaves a line untouched when its item has no row in this discount, so it
    // keeps the header's percents. The discount is taken from price times quantity but the service
    // from sum: price 100, quantity 2 and a discountpercent of 15 give a discountsum of 30.
    TQueryHelper::ExecuteSql(
        "update t_order o join t_discount_items t on t.discountid = " + Str(vDiscountId) +
        " and t.itemid = o.itemid set o.discountsum = ((o.price * o.quantity) * t.discountpercent "
        "/ 100), o.servicesum = ((o.sum * t.servicepercent / 100)) where o.id = " +
        Str(vOrderItemId));
    WriteLog("t_discount_items для: " + Str(vOrderItemId));
  }
}

void TOrderMethods::ActualOrderServicePercent(int aOrderId) {
  const TSqlParamList vParams{{"idorder", Str(aOrderId)}};
  TQueryHelper::ExecuteSql(
      "UPDATE t_order SET salesum = (sum - discountsum + servicesum) where orderid = :idorder",
      vParams);
  TQueryHelper::ExecuteSql(
      "UPDATE d_order SET servicesum = (SELECT sum(servicesum) FROM t_order where orderid = "
      ":idorder), totalsum = (SELECT sum(salesum) FROM t_order where orderid = :idorder), "
      "discountsum = (SELECT sum(discountsum) FROM t_order where orderid = :idorder) where id = "
      ":idorder",
      vParams);
}
