// SaveOrder: a new or changed order from the phone into d_order and t_order, then the discount,
// service and total recalculation and, when the phone closes the order, a print request.
// Also checkIdOrder and the save's module log.
//
// A save is all or nothing: its whole body runs in one unit of work (one database session, one
// transaction), committed before the id is answered and rolled back on -1 and -2, so the POS never
// sees a header without its lines and a failed save leaves nothing a retry would take for a
// duplicate. Saves run side by side. What they share is kept in TSaveRegister: a new order's
// number in its shift (idout) is handed out under the register's lock, so that two new orders of
// one shift never get the same one, and a save of an order guid waits for another save of the same
// guid to end before it looks for a duplicate. The statement that marks the halls changed
// (lastLocUpdated) goes just before COMMIT: it locks one row that every new order on a table
// writes, and the change is seen at COMMIT either way.
//
// On a cluster (a list of database nodes in the host parameter) a save whose unit of work the
// cluster refused is run again whole, at most kClusterRetries times after a short random pause:
// a transaction that lost certification against another node's write (deadlock 1213, also seen
// as the unit's savepoint gone at COMMIT), a node that is not ready (1047) or a session lost with
// its node before COMMIT; each later attempt opens on a node that answers. A session lost during
// COMMIT leaves the outcome open (the other nodes may have committed it): a new order is run
// again, and when its duplicate check then finds its guid the earlier attempt was stored and its
// id is the answer; a changed order is not (its added lines would be stored twice) and gets -1.
// With one server nothing is retried.
//
// The steps read the document's keys where the phone's behaviour expects them to be read: which
// missing key fails first, and with which log line, is observable.

#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "api/RequestContext.h"
#include "api/uClassServerWaiter.h"
#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "orders/Classes.order.h"
#include "orders/OrderMethods.h"
#include "orders/Recalculation.h"
#include "orders/SaveDocument.h"
#include "platform/Regional.h"

using orders::KeyArray;
using orders::KeyDecimal;
using orders::KeyDecimalDotted;
using orders::KeyInteger;
using orders::KeyObject;
using orders::KeyText;
using orders::TJson;

namespace {

constexpr const char* kDuplicateCheckSql = "SELECT 1 FROM d_order where d_order.waiter_guid=:guid";

constexpr const char* kInsertHeaderSql =
    "INSERT INTO d_order(idout, parentid,creationdt,changeid,employeeid,clientid,objectid,"
    "paymentid,servicepercent,handservicepercent,discountsum, printed,closed,note,guestcount,"
    "totalsum,idautomated_point,servicesum,handservicesum,sumfromclient,wpid,discountid,emp_pay,"
    "waiter_guid, guid) VALUES(:idout,:parentid,:creationdt, :changeid,:employeeid,:clientid,"
    ":objectid,:paymentid,:servicepercent,:handservicepercent,:discountsum,:printed,:closed,:note,"
    ":guestcount,:totalsum, :idautomated_point,:servicesum,:handservicesum,:sumfromclient,:wpid,"
    ":discountid,:emp_pay,:waiter_guid,:waiter_guid)";

constexpr const char* kLastIdSql = "select last_insert_id() as last_id";

constexpr const char* kUpdateHeaderSql =
    "update d_order SET clientid = :clientid, changeid = :changeid, employeeid = :employeeid, "
    "objectid = :objectid, note = :note, totalsum = :totalsum, idautomated_point = "
    ":idautomated_point, discountid = ifnull(:discountid, discountid) where id = :old_id;";

constexpr const char* kLastLocUpdatedSql =
    "UPDATE c_base SET key_value=now() WHERE key_name='lastLocUpdated'";

constexpr const char* kInsertLineSql =
    "insert into t_order(orderid, itemid, price, sum, quantity, dt, printed, printerid, complex, "
    "note, servicesum, discountsum, salesum, notedelete, measure_id)VALUES (:orderid, :itemid, "
    ":price, :sum, :quantity, :dt, :printed, :printerid, :complex, :note, :servicesum, "
    ":discountsum, :salesum, :notedelete, :measure_id);";

constexpr const char* kUpdateLineSql =
    "update t_order set sum = :sum, quantity = :quantity, note = :note, servicesum = :servicesum, "
    "discountsum = :discountsum, salesum = :salesum, measure_id = :measure_id where id = :id";

constexpr const char* kModuleLogExistsSql =
    "SELECT table_name FROM information_schema.tables WHERE table_name = 'z_module_logs' LIMIT 1";

constexpr const char* kModuleLogInsertSql =
    "insert into z_module_logs(app_type, operation, wpid, employeeid, descr) values('WAITER', "
    "'ORDER_ADD', :wpid, :employeeid, :descr)";

// Counts a save as running for its whole call: fOperationSave is set while any save runs.
class TOperationSaveFlag {
 public:
  TOperationSaveFlag(TSaveRegister& aSaves, std::atomic<bool>& aFlag)
      : fSaves(aSaves), fFlag(aFlag) {
    fSaves.Begin(fFlag);
  }
  ~TOperationSaveFlag() { fSaves.End(fFlag); }
  TOperationSaveFlag(const TOperationSaveFlag&) = delete;
  TOperationSaveFlag& operator=(const TOperationSaveFlag&) = delete;

 private:
  TSaveRegister& fSaves;
  std::atomic<bool>& fFlag;
};

// A failure of the header block: the save ends with its own log line. A database error keeps its
// number and whether the session was lost, for the retry on a cluster.
class THeaderError : public std::runtime_error {
 public:
  explicit THeaderError(const std::string& aText, unsigned aErrno = 0, bool aLost = false)
      : std::runtime_error(aText), fErrno(aErrno), fLost(aLost) {}
  unsigned fErrno;
  bool fLost;
};

// A duplicate "OrderGuid": the save ends with -2.
struct TDuplicateOrder {};

// The order of a retried save was stored by an earlier attempt whose COMMIT lost its session.
struct TStoredBefore {
  std::int32_t fOrderId;
};

constexpr int kClusterRetries = 3;

// How a failed attempt may go on: not at all, or run again.
enum class TRetry { No, Again, AgainMayBeStored };

// What the cluster's refusal of an attempt allows (see the top of this file).
TRetry ClusterRetry(unsigned aErrno, bool aLost, bool aInCommit, bool aNewOrder) {
  // 1213: deadlock or lost certification; 1305: the unit's savepoint is gone, the transaction was
  // rolled back; 1047: the node is not ready, the statement did not run.
  if (aErrno == 1213 || aErrno == 1305 || aErrno == 1047) return TRetry::Again;
  if (!aLost) return TRetry::No;
  if (!aInCommit) return TRetry::Again;
  return aNewOrder ? TRetry::AgainMayBeStored : TRetry::No;
}

// A pause of 50 to 200 ms, different for saves that failed together.
void RetryPause() {
  thread_local std::minstd_rand tRandom(std::random_device{}());
  std::uniform_int_distribution<int> pause(50, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause(tRandom)));
}

// The header values that both kinds of save write, read from the document in statement order.
void BindCommonHeader(platform::db::Query& aQuery, const TJson& aDoc) {
  aQuery.bindInteger("changeid", KeyInteger(aDoc, "OrderChangeId"));
  aQuery.bindInteger("employeeid", KeyInteger(aDoc, "OrderEmployeeId"));
  aQuery.bindInteger("clientid", KeyInteger(aDoc, "OrderClientId"));
  aQuery.bindInteger("objectid", KeyInteger(aDoc, "OrderObjectId"));
  aQuery.bindText("note", KeyText(aDoc, "OrderNote"));
  aQuery.bindFloat("totalsum", KeyDecimal(aDoc, "OrderTotalSum"));
  aQuery.bindInteger("idautomated_point", KeyInteger(aDoc, "OrderIdAutomatedPoint"));
}

// Runs aBlock as the header block: any failure in it becomes a THeaderError.
template <class F>
void HeaderBlock(F&& aBlock) {
  try {
    aBlock();
  } catch (const platform::db::DbError& e) {
    throw THeaderError(e.what(), e.serverErrno(), e.sessionLost());
  } catch (const std::exception& e) {
    throw THeaderError(e.what());
  }
}

// One save after its document has been parsed: the steps in their order, on the save's unit of
// work. Each step throws on failure; SaveOrder turns that into the log line and the result.
class TOrderSave {
 public:
  // aMayBeStored: an earlier attempt of this save may have been committed (see the top).
  TOrderSave(TOrderMethods& aServer, TSaveRegister& aSaves, TJson& aDoc, const TLocalClock& aClock,
             bool aMayBeStored = false)
      : fServer(aServer), fSaves(aSaves), fDoc(aDoc), fClock(aClock), fMayBeStored(aMayBeStored) {}
  // The guid and the number stay claimed until the unit of work has been committed or rolled
  // back (Run ends it first).
  ~TOrderSave() {
    if (fClaimedGuid) fSaves.ReleaseGuid(*fClaimedGuid);
    if (fIssuedIdOut) fSaves.ReturnIdOut(fIssuedIdOut->first, fIssuedIdOut->second);
  }
  TOrderSave(const TOrderSave&) = delete;
  TOrderSave& operator=(const TOrderSave&) = delete;

  // The id to answer; throws TDuplicateOrder, THeaderError or any other error.
  std::int32_t Run() {
    fIsNewOrder = KeyText(fDoc, "isNewOrder") != "false";
    TUnitOfWork vUnit;
    if (fIsNewOrder) {
      NewOrderHeader();
    } else {
      ChangedOrderHeader();
    }
    AddLines();
    ChangeLines();
    Recalculate();
    Print();
    if (fHallsChanged) HeaderBlock([] { TQueryHelper::ExecuteSql(kLastLocUpdatedSql); });
    fInCommit = true;
    vUnit.Commit();
    return fOrderId;
  }

  bool IsNewOrder() const { return fIsNewOrder; }
  bool InCommit() const { return fInCommit; }

 private:
  void NewOrderHeader() {
    const std::string vGuid = KeyText(fDoc, "OrderGuid");
    fSaves.ClaimGuid(vGuid);
    fClaimedGuid = vGuid;
    {
      TQueryHandle vCheck = TakeQuery(kDuplicateCheckSql);
      vCheck->bindText("guid", vGuid);
      vCheck->open();
      if (vCheck->recordCount() > 0) {
        if (fMayBeStored) {
          vCheck->setSql("SELECT id FROM d_order where d_order.waiter_guid=:guid");
          vCheck->bindText("guid", vGuid);
          vCheck->open();
          const auto vId = static_cast<std::int32_t>(vCheck->field("id").asInteger());
          WriteLog("Счет сохранен предыдущей попыткой: " + vGuid + ", id " + std::to_string(vId));
          throw TStoredBefore{vId};
        }
        WriteLog("Ошибка дубликат счета: " + vGuid);
        throw TDuplicateOrder{};
      }
    }

    const std::int32_t vChangeId = KeyInteger(fDoc, "OrderChangeId");
    const std::int32_t vIdOut =
        fSaves.IssueIdOut(vChangeId, [&] { return TheServerWaiter().GetIdOut(vChangeId); });
    fIssuedIdOut.emplace(vChangeId, vIdOut);
    TJson& vDeviceInfo = KeyObject(fDoc, "DeviceInfo");
    vDeviceInfo["idout"] = std::to_string(vIdOut);
    const int vWpRowId = orders::GetWorkplaceRowId(KeyInteger(fDoc, "OrderWpId"));
    orders::WriteModuleLog(vWpRowId, KeyInteger(fDoc, "OrderEmployeeId"), vDeviceInfo.dump());

    HeaderBlock([&] {
      {
        // The insert and last_insert_id() share the save's session.
        TQueryHandle vQuery = TakeQuery(kInsertHeaderSql);
        vQuery->bindInteger("idout", vIdOut);
        vQuery->bindInteger("parentid", 0);
        vQuery->bindDateTime("creationdt", platform::Regional::now());
        BindCommonHeader(*vQuery, fDoc);
        vQuery->bindInteger("paymentid", 0);
        vQuery->bindFloat("servicepercent", 0.0);
        vQuery->bindFloat("handservicepercent", 0.0);
        vQuery->bindInteger("printed", 0);
        vQuery->bindInteger("closed", 0);
        const std::int32_t vGuestCount = KeyInteger(fDoc, "OrderGuestCount");
        vQuery->bindInteger("guestcount", vGuestCount < 1 ? 1 : vGuestCount);
        vQuery->bindFloat("servicesum", 0.0);
        vQuery->bindFloat("handservicesum", 0.0);
        vQuery->bindFloat("sumfromclient", 0.0);
        vQuery->bindInteger("wpid", KeyInteger(fDoc, "OrderWpId"));
        vQuery->bindInteger("discountid", KeyInteger(fDoc, "discountid"));
        vQuery->bindText("waiter_guid", vGuid);
        vQuery->execute();

        vQuery->setSql(kLastIdSql);
        vQuery->open();
        fOrderId = static_cast<std::int32_t>(vQuery->field("last_id").asInteger());
      }
      const std::int32_t vObjectId = KeyInteger(fDoc, "OrderObjectId");
      if (vObjectId > 0 && fOrderId > 0) {
        TQueryHelper::ExecuteSql("insert into t_object_design_link(objectid, orderid) values(" +
                                 std::to_string(vObjectId) + ", " + std::to_string(fOrderId) +
                                 ");");
        fHallsChanged = true;
      }
    });
  }

  void ChangedOrderHeader() {
    // Read before the header block: a missing "OrderId" is no failure of the header statement.
    const std::string vOrderIdText = KeyText(fDoc, "OrderId");
    HeaderBlock([&] {
      fOrderId = orders::ParseInteger(vOrderIdText);
      TQueryHandle vQuery = TakeQuery(kUpdateHeaderSql);
      BindCommonHeader(*vQuery, fDoc);
      vQuery->bindInteger("old_id", fOrderId);
      vQuery->execute();
    });
  }

  // One line of either list: an object, and the service percent its item takes at this table,
  // point and client.
  double LinePercent(const TJson& aLine) {
    if (!aLine.is_object()) {
      throw orders::TSaveDocumentError("Позиция заказа не является объектом JSON");
    }
    const std::int32_t vObjectId = KeyInteger(fDoc, "OrderObjectId");
    const std::string vSale = KeyText(fDoc, "OrderSaleInfo");
    const std::int32_t vItemId = KeyInteger(aLine, "DetailItemId");
    const std::int32_t vPointId = KeyInteger(fDoc, "OrderIdAutomatedPoint");
    const std::int32_t vClientId = KeyInteger(fDoc, "OrderClientId");
    return orders::ParseRegionalDecimal(
        fServer.GetServicePercent(vObjectId, vSale, vItemId, vPointId, vClientId));
  }

  void AddLines() {
    for (const TJson& vLine : KeyArray(fDoc, "OrderDetailInsert")) {
      const double vPercent = LinePercent(vLine);
      const std::int32_t vItemId = KeyInteger(vLine, "DetailItemId");

      const double vPrice = KeyDecimal(vLine, "DetailPrice");
      const double vSum = KeyDecimal(vLine, "DetailSum");
      const double vQuantity = KeyDecimalDotted(vLine, "DetailCntItem");
      const double vDiscountSum = KeyDecimalDotted(vLine, "DetailDiscountSum");
      const std::string vNote = orders::TrimBlanks(KeyText(vLine, "DetailNote"));
      const std::int32_t vMeasureId = KeyInteger(vLine, "DetailMeasureId");
      const int vPrinterId = fServer.GetPrinterId(vItemId);

      TQueryHandle vQuery = TakeQuery(kInsertLineSql);
      vQuery->bindInteger("orderid", fOrderId);
      vQuery->bindInteger("itemid", vItemId);
      vQuery->bindFloat("price", vPrice);
      vQuery->bindFloat("sum", vSum);
      vQuery->bindFloat("quantity", vQuantity);
      vQuery->bindDateTime("dt", platform::Regional::now());
      vQuery->bindInteger("printed", 0);
      vQuery->bindInteger("printerid", vPrinterId);
      vQuery->bindInteger("complex", 0);
      vQuery->bindText("note", vNote);
      vQuery->bindFloat("servicesum", 0.0);
      vQuery->bindFloat("discountsum", vDiscountSum);
      vQuery->bindFloat("salesum", vPrice * vQuantity * (vPercent / 100) + (vSum - vDiscountSum));
      vQuery->bindText("notedelete", std::string());
      vQuery->bindInteger("measure_id", vMeasureId);
      if (!fIsNewOrder) {
        WriteLog("vlistItemOrder.Add(vOrderItem);");
        fAddedLines.push_back(TOrderItem{fOrderId, vItemId, vPrice, vQuantity});
      }
      vQuery->execute();
    }
  }

  void ChangeLines() {
    for (const TJson& vLine : KeyArray(fDoc, "OrderDetailUpdate")) {
      const double vPercent = LinePercent(vLine);

      const double vSum = KeyDecimal(vLine, "DetailSum");
      const double vQuantity = KeyDecimalDotted(vLine, "DetailCntItem");
      const std::string vNote = KeyText(vLine, "DetailNote");
      const double vPrice = KeyDecimal(vLine, "DetailPrice");
      const double vDiscountSum = KeyDecimalDotted(vLine, "DetailDiscountSum");
      const std::int32_t vMeasureId = KeyInteger(vLine, "DetailMeasureId");
      const std::int32_t vLineId = KeyInteger(vLine, "DetailTOrderId");
      const double vService = vPrice * vQuantity * (vPercent / 100);

      TQueryHandle vQuery = TakeQuery(kUpdateLineSql);
      vQuery->bindFloat("sum", vSum);
      vQuery->bindFloat("quantity", vQuantity);
      vQuery->bindText("note", vNote);
      vQuery->bindFloat("servicesum", vService);
      vQuery->bindFloat("discountsum", vDiscountSum * vQuantity);
      vQuery->bindFloat("salesum", vService + (vSum - vDiscountSum * vQuantity));
      vQuery->bindInteger("measure_id", vMeasureId);
      vQuery->bindInteger("id", vLineId);
      vQuery->execute();
    }
  }

  void Recalculate() {
    if (fIsNewOrder) {
      orders::RecalcOrderDiscounts(fOrderId, fClock);
    } else {
      WriteLog("Пересчет скидок для вновь добавленных товаров");
      if (!fAddedLines.empty()) orders::RecalcAddedItems(fAddedLines);
    }
    fServer.ActualOrderServicePercent(fOrderId);
  }

  void Print() {
    if (KeyText(fDoc, "OrderClose") == "true") fServer.GetPrintOrder(fOrderId, 1);
  }

  TOrderMethods& fServer;
  TSaveRegister& fSaves;
  TJson& fDoc;
  const TLocalClock& fClock;
  const bool fMayBeStored;
  bool fInCommit = false;
  std::optional<std::string> fClaimedGuid;
  std::optional<std::pair<std::int32_t, std::int32_t>> fIssuedIdOut;  // shift, number
  bool fHallsChanged = false;  // a new order was placed on a table: lastLocUpdated at the end
  bool fIsNewOrder = true;
  std::int32_t fOrderId = -1;  // the working order id: the new id, or "OrderId"
  std::vector<TOrderItem> fAddedLines;
};

}  // namespace

int TOrderMethods::SaveOrder(std::string aJsonSave) {
  const TOperationSaveFlag operationSave(fSaves, fOperationSave);

  // Decode and parse; each form is freed once the next is made, so that a large document is
  // held about once at any time.
  std::string vJsonText = orders::DecodeSaveDocument(aJsonSave);
  std::string().swap(aJsonSave);
  WriteLog("aJsonSave: ", vJsonText);
  std::optional<TJson> vParsed = orders::ParseSaveDocument(vJsonText);
  std::string().swap(vJsonText);
  if (!vParsed) return -1;
  CloseSession();

  const bool vCluster = TConnectionRing::instance().connection(1).params().host.find(',') !=
                        std::string::npos;
  bool vMayBeStored = false;
  for (int vAttempt = 0;; ++vAttempt) {
    TRetry vRetry = TRetry::No;
    std::string vLogLine;
    {
      TOrderSave vSave(*this, fSaves, *vParsed, fLocalClock, vMayBeStored);
      try {
        return vSave.Run();
      } catch (const TDuplicateOrder&) {
        return -2;
      } catch (const TStoredBefore& e) {
        return e.fOrderId;
      } catch (const THeaderError& e) {
        vLogLine = std::string("Ошибка при сохранении шапки счета: ") + e.what();
        vRetry = ClusterRetry(e.fErrno, e.fLost, vSave.InCommit(), vSave.IsNewOrder());
      } catch (const platform::db::DbError& e) {
        vLogLine = std::string("Ошибка при сохранении счета: ") + e.what();
        vRetry = ClusterRetry(e.serverErrno(), e.sessionLost(), vSave.InCommit(), vSave.IsNewOrder());
      } catch (const std::exception& e) {
        vLogLine = std::string("Ошибка при сохранении счета: ") + e.what();
      }
    }
    // The attempt's unit of work has ended (rolled back, or lost with its node).
    if (!vCluster || vRetry == TRetry::No || vAttempt == kClusterRetries) {
      WriteLog(vLogLine);
      return -1;
    }
    vMayBeStored = vMayBeStored || vRetry == TRetry::AgainMayBeStored;
    WriteLog("Кластер БД отклонил сохранение счета, повтор " + std::to_string(vAttempt + 1) +
             " из " + std::to_string(kClusterRetries) + ": " + vLogLine);
    RetryPause();
  }
}

bool TOrderMethods::checkIdOrder(int aIdOrder) {
  if (aIdOrder <= 0) return true;
  const int timeLast = TQueryHelper::getValue(
      "select case when ifnull(time_to_sec(timediff(current_timestamp, d_order_lastaction)), 10) "
      ">= 10 then 1 else 0 end as timeLast from d_order where id = " +
          std::to_string(aIdOrder),
      "timeLast");
  return timeLast > 0;
}

int orders::GetWorkplaceRowId(int aWorkplaceId) {
  return TQueryHelper::getValue(
      "select id from t_workplace where workplaceid = " + std::to_string(aWorkplaceId), "id");
}

void orders::WriteModuleLog(int aWpRowId, int aEmployeeId, const std::string& aDescr) {
  {
    TQueryHandle vExists = TakeQuery(kModuleLogExistsSql);
    vExists->open();
    if (vExists->recordCount() == 0) return;
  }
  try {
    TQueryHandle vQuery = TakeQuery(kModuleLogInsertSql);
    vQuery->bindInteger("wpid", aWpRowId);
    vQuery->bindInteger("employeeid", aEmployeeId);
    vQuery->bindText("descr", aDescr);
    vQuery->execute();
    WriteLog("save z_module_logs");
  } catch (const std::exception& e) {
    WriteLog(std::string("save z_module_logs error: ") + e.what());
  }
}
