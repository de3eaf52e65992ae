#pragma once
// The statements of the notification subsystem, exactly as the POS and the phones expect them.
// Private to src/notify/.

namespace notify_sql {

// The poller's statement: the ready lines of the open orders of this point (one blank and one tab
// after the first column).
inline constexpr const char* kReadyLines =
    "select d_order.employeeid, \tconcat(ifnull( s_objects.NAME, 'Стол не указан'),' (счет ', "
    "ifnull( d_order.idout, 'не определен' ),')') AS msgTable,concat('готово блюдо: ', ifnull( "
    "s_items.NAME, 'не определен')) AS msgItems, d_order.totalsum, t_order.id  torder, t_order.id "
    "from d_order left join s_objects on (s_objects.id = d_order.objectid) join t_order on  "
    "(t_order.orderid = d_order.id) left join s_items on s_items.id = t_order.itemid where "
    "changeid = (select id from d_changes where idautomated_point = (SELECT key_value FROM c_base "
    "WHERE key_name='idap' limit 1) order by id desc limit 1) and d_order.idautomated_point = "
    "(SELECT s_automated_point.ID FROM c_base INNER JOIN s_automated_point ON "
    "(s_automated_point.ID = c_base.KEY_VALUE) WHERE UPPER(c_base.KEY_NAME) = UPPER('IDAP') LIMIT "
    "1) and d_order.closed = 0 and d_order.printed = 0 and coocked in (2, 3) AND DATE_SUB(now(), "
    "interval 1 DAY)<d_order.creationdt order by t_order.id";

// GetOrderStatusReady: the same lines for one waiter, without the one-day limit.
inline constexpr const char* kOrderStatusReady =
    "select concat('Для стола ', ifnull(s_objects.name, 'не определен'), ' (счет ', "
    "ifnull(d_order.idout, 'не определен') ,') готово блюдо: ', ifnull(s_items.name, 'не "
    "определен')) as name, d_order.totalsum, t_order.id  torder, t_order.id from d_order left join "
    "s_objects on (s_objects.id = d_order.objectid) join t_order on  (t_order.orderid = "
    "d_order.id) left join s_items on s_items.id = t_order.itemid where changeid = (select id from "
    "d_changes where idautomated_point = (SELECT key_value FROM c_base WHERE key_name='idap' limit "
    "1) order by id desc limit 1) and d_order.idautomated_point = (SELECT s_automated_point.ID "
    "FROM c_base INNER JOIN s_automated_point ON (s_automated_point.ID = c_base.KEY_VALUE) WHERE "
    "UPPER(c_base.KEY_NAME) = UPPER('IDAP') LIMIT 1) and d_order.closed = 0 and d_order.printed = "
    "0 and coocked in (2, 3)  and d_order.employeeid = :empId";

// SetToken: a phone's registration; a repeated one updates the phone's row.
inline constexpr const char* kSetToken =
    "INSERT INTO t_waiter_devices (deviceId, devicetoken, platform, empid) values "
    "(:deviceId,:devicetoken, :platform, :empid) ON DUPLICATE KEY UPDATE devicetoken=:devicetoken, "
    "dt=now(), empid=:empid";

// The server-key way's device list (ReadDevices); "where empid=<id>" is appended for one
// employee.
inline constexpr const char* kDevices = "select devicetoken, platform from t_waiter_devices ";

// The service account way: the devices with their ids ("where empid=<id>" appended likewise), and
// the removal of a device whose token the push service calls gone. The token is part of the
// condition: a phone that registered a new token meanwhile keeps its row.
inline constexpr const char* kDeviceRows =
    "select deviceId, devicetoken, platform from t_waiter_devices ";
inline constexpr const char* kDeleteDevice =
    "DELETE FROM t_waiter_devices WHERE deviceId = :deviceId AND devicetoken = :devicetoken";

}  // namespace notify_sql
