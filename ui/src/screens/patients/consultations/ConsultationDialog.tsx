import { ModalCard } from '../../../components/dialog';
import { ArrowLeftIcon } from '../../../components/icons';
import { secondaryButton } from '../../../components/structure';
import { ConsultationScreen } from './ConsultationScreen';

/** The consultation over another screen; Escape, the backdrop and the upper button close it at once. */
export function ConsultationDialog(props: { patientId: string; id: string; onClose: () => void }) {
  return (
    <ModalCard label="Consultation" wide onClose={props.onClose} draft={null}>
      <div>
        <button type="button" class={secondaryButton} onClick={props.onClose}>
          <ArrowLeftIcon />
          Revenir aux notifications
        </button>
      </div>
      <ConsultationScreen
        patientId={props.patientId}
        id={props.id}
        onBack={props.onClose}
        backLabel="Revenir aux notifications"
      />
    </ModalCard>
  );
}
