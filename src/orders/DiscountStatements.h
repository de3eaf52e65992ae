#pragma once
// The update statements of the discount and service recalculation, named for what they set; the
// comment of each keeps its number (S1 to S23) as the POS's support knows them. The arithmetic of
// every amount is done by the server inside them; their parameters come as TSqlParam lists.
// "Header" is the order's d_order row, "lines" its t_order rows, an "item row" the discount's
// t_discount_items row for a line's item (lines without one are "uncovered"). Internal to orders/.

namespace orders {

// S1: header: discount id
inline constexpr const char* kSetDiscountId =
    "update d_order set discountid = :discountid where id = :idorder";
// S2: header: discount id and the discount's percent
inline constexpr const char* kSetDiscountIdAndPercent =
    "update d_order set discountid = :discountid, discountpercent = (select percentvalue "
    "from s_discount where id = :discountid) where id = :idorder";
// S3: header: service percent from the parameter
inline constexpr const char* kSetServicePercentParam =
    "update d_order set  servicepercent= :servicepercent where id = :idorder";
// S4: lines with a per-item row: discount from the row's discount percent, service from the row's
// service percent
inline constexpr const char* kItemRowLinesDiscountAndService =
    "update t_order o join t_discount_items t on t.discountid = :discountid  and t.itemid = "
    "o.itemid set discountsum = (((price * quantity) * t.discountpercent / 100)), servicesum "
    "= ((sum * t.servicepercent / 100)) where o.orderid = :idorder";
// S5: lines without a per-item row: service from the point's percent
inline constexpr const char* kUncoveredLinesPointService =
    "update t_order set servicesum = ((sum * (SELECT s_automated_point.servicepercent FROM "
    "c_base INNER JOIN s_automated_point ON (s_automated_point.ID = c_base.KEY_VALUE) WHERE "
    "UPPER(c_base.KEY_NAME) = UPPER('IDAP')) / 100)) where orderid = :idorder and not exists "
    "(select d.itemid from t_discount_items d where d.itemid = t_order.itemid and "
    "d.discountid = :discountid)";
// S6: header: the point's percent
inline constexpr const char* kSetPointServicePercent =
    "update d_order set servicepercent = (SELECT s_automated_point.servicepercent FROM "
    "c_base INNER JOIN s_automated_point ON (s_automated_point.ID = c_base.KEY_VALUE) WHERE "
    "UPPER(c_base.KEY_NAME) = UPPER('IDAP')) where id = :idorder";
// S7: lines without a per-item row: service from the discount's service percent
inline constexpr const char* kUncoveredLinesDiscountService =
    "update t_order o left join t_discount_items t on t.discountid = :discountid and "
    "t.itemid = o.itemid set servicesum = ((sum * (select servicepercent from s_discount "
    "where id = :discountid) / 100)) where t.discountid is null and o.orderid = :idorder";
// S8: header: the discount's service percent
inline constexpr const char* kSetDiscountServicePercent =
    "update d_order set servicepercent = (select servicepercent from s_discount where id = "
    ":discountid) where id = :idorder";
// S9: lines without a per-item row: discount from the discount's percent
inline constexpr const char* kUncoveredLinesDiscountPercent =
    "update t_order o left join t_discount_items t on t.discountid = :discountid and "
    "t.itemid = o.itemid set discountsum = ((price * quantity) * (select percentvalue from "
    "s_discount where id = :discountid) / 100) where t.discountid is null and o.orderid = "
    ":idorder";
// S10: header: the discount's percent
inline constexpr const char* kSetDiscountPercent =
    "update d_order set discountpercent = (select percentvalue from s_discount where id = "
    ":discountid)  where id = :idorder";
// S11: all lines: service from the point's percent
inline constexpr const char* kAllLinesPointService =
    "update t_order set servicesum = ((sum * (SELECT s_automated_point.servicepercent FROM "
    "c_base INNER JOIN s_automated_point ON (s_automated_point.ID = c_base.KEY_VALUE) WHERE "
    "UPPER(c_base.KEY_NAME) = UPPER('IDAP')) / 100)) where orderid = :idorder";
// S12: all lines: service from the discount's service percent
inline constexpr const char* kAllLinesDiscountService =
    "update t_order set servicesum = ((sum * (select servicepercent from s_discount where id "
    "= :discountid) / 100))  where orderid = :idorder";
// S13: all lines: discount from the discount's percent
inline constexpr const char* kAllLinesDiscountPercent =
    "update t_order set discountsum = ((price * quantity) * (select percentvalue from "
    "s_discount where id = :discountid) / 100) where orderid = :idorder";
// S14: header: discount id
inline constexpr const char* kSetOrderWideDiscountId =
    "update d_order set discountid = :discountid  where id = :idorder";
// S15: header: discount id and service percent from the parameter
inline constexpr const char* kSetDiscountIdAndServiceParam =
    "update d_order set discountid = :discountid, servicepercent = :servicepercent  where id "
    "= :idorder";
// S16: header: discount id and the discount's service percent
inline constexpr const char* kSetDiscountIdAndDiscountService =
    "update d_order set discountid = :discountid, servicepercent = (select servicepercent "
    "from s_discount where id = :discountid) where id = :idorder";
// S17: lines with a per-item row: service from the row's service percent
inline constexpr const char* kItemRowLinesService =
    "update t_order o join t_discount_items t on t.discountid = :discountid and t.itemid = "
    "o.itemid set servicesum = ((sum * (t.servicepercent) / 100)) where o.orderid = :idorder";
// S18: lines without a per-item row: discount from the discount's percent
inline constexpr const char* kUncoveredLinesWindowDiscountPercent =
    "update t_order o left join t_discount_items t on t.discountid = :discountid and "
    "t.itemid = o.itemid set discountsum = (((price * quantity) * (select percentvalue from "
    "s_discount where id = :discountid) / 100) ) where t.discountid is null and o.orderid = "
    ":idorder";
// S19: header: discount id and the discount's percent
inline constexpr const char* kSetWindowDiscountIdAndPercent =
    "update d_order set discountid = :discountid, discountpercent = (select percentvalue "
    "from s_discount where id = :discountid)  where id = :idorder";
// S20: all lines: service from the parameter, no discount
inline constexpr const char* kAllLinesServiceParamNoDiscount =
    "update t_order set servicesum = ((sum * :servicePercent / 100)), discountsum = 0 where "
    "orderid = :idorder";
// S21: header: no discount, service percent from the parameter
inline constexpr const char* kSetServiceParamNoDiscount =
    "update d_order set discountid = 0, servicepercent = :servicePercent, discountsum = 0, "
    "discountpercent = 0 where id = :idorder";
// S22: as S20 with the table's percent
inline constexpr const char* kAllLinesTableServiceNoDiscount =
    "update t_order set servicesum = ((sum * :ObjServicePercent / 100)), discountsum = 0 "
    "where orderid = :idorder";
// S23: as S21 with the table's percent
inline constexpr const char* kSetTableServiceNoDiscount =
    "update d_order set discountid = 0, servicepercent = :ObjServicePercent, discountsum = "
    "0, discountpercent = 0  where id = :idorder";

}  // namespace orders
