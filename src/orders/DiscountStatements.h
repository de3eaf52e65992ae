#pragma once
// The update statements of the discount and service recalculation, S1 to S23. The arithmetic of
// every amount is done by the server inside them; their parameters come as TSqlParam lists.
// Internal to orders/.

namespace orders {

// header: discount id
inline constexpr const char* kS1 =
    "update d_order set discountid = :discountid where id = :idorder";
// header: discount id and the discount's percent
inline constexpr const char* kS2 =
    "update d_order set discountid = :discountid, discountpercent = (select percentvalue "
    "from s_discount where id = :discountid) where id = :idorder";
// header: service percent from the parameter
inline constexpr const char* kS3 =
    "update d_order set  servicepercent= :servicepercent where id = :idorder";
// lines with a per-item row: discount from the row's discount percent, service from the row's
// service percent
inline constexpr const char* kS4 =
    "update t_order o join t_discount_items t on t.discountid = :discountid  and t.itemid = "
    "o.itemid set discountsum = (((price * quantity) * t.discountpercent / 100)), servicesum "
    "= ((sum * t.servicepercent / 100)) where o.orderid = :idorder";
// lines without a per-item row: service from the point's percent
inline constexpr const char* kS5 =
    "update t_order set servicesum = ((sum * (SELECT s_automated_point.servicepercent FROM "
    "c_base INNER JOIN s_automated_point ON (s_automated_point.ID = c_base.KEY_VALUE) WHERE "
    "UPPER(c_base.KEY_NAME) = UPPER('IDAP')) / 100)) where orderid = :idorder and not exists "
    "(select d.itemid from t_discount_items d where d.itemid = t_order.itemid and "
    "d.discountid = :discountid)";
// header: the point's percent
inline constexpr const char* kS6 =
    "update d_order set servicepercent = (SELECT s_automated_point.servicepercent FROM "
    "c_base INNER JOIN s_automated_point ON (s_automated_point.ID = c_base.KEY_VALUE) WHERE "
    "UPPER(c_base.KEY_NAME) = UPPER('IDAP')) where id = :idorder";
// lines without a per-item row: service from the discount's service percent
inline constexpr const char* kS7 =
    "update t_order o left join t_discount_items t on t.discountid = :discountid and "
    "t.itemid = o.itemid set servicesum = ((sum * (select servicepercent from s_discount "
    "where id = :discountid) / 100)) where t.discountid is null and o.orderid = :idorder";
// header: the discount's service percent
inline constexpr const char* kS8 =
    "update d_order set servicepercent = (select servicepercent from s_discount where id = "
    ":discountid) where id = :idorder";
// lines without a per-item row: discount from the discount's percent
inline constexpr const char* kS9 =
    "update t_order o left join t_discount_items t on t.discountid = :discountid and "
    "t.itemid = o.itemid set discountsum = ((price * quantity) * (select percentvalue from "
    "s_discount where id = :discountid) / 100) where t.discountid is null and o.orderid = "
    ":idorder";
// header: the discount's percent
inline constexpr const char* kS10 =
    "update d_order set discountpercent = (select percentvalue from s_discount where id = "
    ":discountid)  where id = :idorder";
// all lines: service from the point's percent
inline constexpr const char* kS11 =
    "update t_order set servicesum = ((sum * (SELECT s_automated_point.servicepercent FROM "
    "c_base INNER JOIN s_automated_point ON (s_automated_point.ID = c_base.KEY_VALUE) WHERE "
    "UPPER(c_base.KEY_NAME) = UPPER('IDAP')) / 100)) where orderid = :idorder";
// all lines: service from the discount's service percent
inline constexpr const char* kS12 =
    "update t_order set servicesum = ((sum * (select servicepercent from s_discount where id "
    "= :discountid) / 100))  where orderid = :idorder";
// all lines: discount from the discount's percent
inline constexpr const char* kS13 =
    "update t_order set discountsum = ((price * quantity) * (select percentvalue from "
    "s_discount where id = :discountid) / 100) where orderid = :idorder";
// header: discount id
inline constexpr const char* kS14 =
    "update d_order set discountid = :discountid  where id = :idorder";
// header: discount id and service percent from the parameter
inline constexpr const char* kS15 =
    "update d_order set discountid = :discountid, servicepercent = :servicepercent  where id "
    "= :idorder";
// header: discount id and the discount's service percent
inline constexpr const char* kS16 =
    "update d_order set discountid = :discountid, servicepercent = (select servicepercent "
    "from s_discount where id = :discountid) where id = :idorder";
// lines with a per-item row: service from the row's service percent
inline constexpr const char* kS17 =
    "update t_order o join t_discount_items t on t.discountid = :discountid and t.itemid = "
    "o.itemid set servicesum = ((sum * (t.servicepercent) / 100)) where o.orderid = :idorder";
// lines without a per-item row: discount from the discount's percent
inline constexpr const char* kS18 =
    "update t_order o left join t_discount_items t on t.discountid = :discountid and "
    "t.itemid = o.itemid set discountsum = (((price * quantity) * (select percentvalue from "
    "s_discount where id = :discountid) / 100) ) where t.discountid is null and o.orderid = "
    ":idorder";
// header: discount id and the discount's percent
inline constexpr const char* kS19 =
    "update d_order set discountid = :discountid, discountpercent = (select percentvalue "
    "from s_discount where id = :discountid)  where id = :idorder";
// all lines: service from the parameter, no discount
inline constexpr const char* kS20 =
    "update t_order set servicesum = ((sum * :servicePercent / 100)), discountsum = 0 where "
    "orderid = :idorder";
// header: no discount, service percent from the parameter
inline constexpr const char* kS21 =
    "update d_order set discountid = 0, servicepercent = :servicePercent, discountsum = 0, "
    "discountpercent = 0 where id = :idorder";
// as S20 with the table's percent
inline constexpr const char* kS22 =
    "update t_order set servicesum = ((sum * :ObjServicePercent / 100)), discountsum = 0 "
    "where orderid = :idorder";
// as S21 with the table's percent
inline constexpr const char* kS23 =
    "update d_order set discountid = 0, servicepercent = :ObjServicePercent, discountsum = "
    "0, discountpercent = 0  where id = :idorder";

}  // namespace orders
